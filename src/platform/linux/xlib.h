#pragma once
// The X headers, taken after every project header they would clash with: Xlib defines `Status`
// and `None` as macros, and the platform layer has names of its own for both.

#include "platform/platform.h"
#include "platform/sim/desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#undef Status
