// Stream drivers and device controls.
#pragma once

#include "platform/api/handheld_only.h"
#include "platform/api/types.h"

// Declares the one call that sends a stream driver a control code, with buffer sizes in bytes.
BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
                     DWORD outSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
