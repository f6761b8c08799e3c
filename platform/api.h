// The platform API as the system sees it. System code includes only this.
#pragma once

#ifdef _WIN32
#include "platform/win32/api.h"
#else

#include "platform/api/device.h"
#include "platform/api/file.h"
#include "platform/api/gdi.h"
#include "platform/api/input.h"
#include "platform/api/installer.h"
#include "platform/api/kernel.h"
#include "platform/api/registry.h"
#include "platform/api/serial.h"
#include "platform/api/types.h"
#include "platform/api/window.h"
#endif
