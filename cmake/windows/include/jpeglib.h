/*
    libjpeg's Windows jconfig.h leaves `boolean` to windows.h when that came first. JUCE
    includes jpeglib.h inside its own namespace and asks for the namespace's `boolean`,
    so it is declared there before libjpeg's header, the same type as Windows' own.
*/
#if defined(__RPCNDR_H__) && ! defined(HAVE_BOOLEAN)
typedef unsigned char boolean;
#endif

#include_next <jpeglib.h>
