/* The encoder's library front-end asks for this header too. */
#include <windows.h>
