// Stream drivers and device controls.
#pragma once

#include "platform/api/types.h"

HANDLE RegisterDevice(LPCWSTR prefix, DWORD index, LPCWSTR library, DWORD info);
BOOL DeregisterDevice(HANDLE device);
BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
                     DWORD outSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
BOOL KernelIoControl(DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                     LPDWORD bytesReturned);
