/* The public header compiles as plain C99 with every warning an error. */
#include "include/Orvane.h"

int OrvaneHeaderCheck(void) {
    OrvaneOutputFormat format = {44100, 2, 128};
    return (int)sizeof format + ORVANE_EVENT_GATE;
}
