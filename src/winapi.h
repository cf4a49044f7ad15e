// The one place where the platform is chosen: the real Windows headers on Windows, the stand-in
// (winshim) elsewhere. The rest of the plug-in includes this header and nothing platform-specific.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>
#else
#include "winshim.h"
#endif
