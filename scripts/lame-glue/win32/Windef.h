/* The encoder's library front-end asks for this header by its Windows
   spelling; MinGW's is lower case. */
#include <windef.h>
