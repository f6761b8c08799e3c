// Painting.
#pragma once

#include "platform/api/types.h"

// Declares the painting calls: BeginPaint fills a PAINTSTRUCT and gives the HDC that the fill and
// text calls draw on, and EndPaint takes the same structure to close the pass.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

constexpr int WHITE_BRUSH = 0;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_VCENTER = 0x0004;

// Red sits in the lowest byte: RGB(0x12, 0x34, 0x56) gives 0x00563412, and the top byte stays 0.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
HGDIOBJ GetStockObject(int object);
// The caller owns the new brush and gives it back with DeleteObject.
HBRUSH CreateSolidBrush(COLORREF color);
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
BOOL DeleteObject(HGDIOBJ object);
int SetBkMode(HDC hdc, int mode);
COLORREF SetTextColor(HDC hdc, COLORREF color);
int DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format);
