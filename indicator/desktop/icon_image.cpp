/*
 * Draws the icon in memory and words the text that goes with it, both from a port state and a set
 * of marks passed in. The picture is made of filled rectangles on a 32-bit bitmap, which is then
 * joined with a mask into an icon that belongs to the caller. The tooltip starts with the same
 * port wording that is offered separately for other uses. Nothing is kept from one call to the
 * next.
 */
#include "indicator/desktop/icon_image.h"

// For the chosen port's name; nothing here calls a redirected function.
#include "platform/win32/layer.h"

namespace {

// The indicator's own colours (0x00BBGGRR).
constexpr COLORREF BACKGROUND_COLOR = 0x007B3500;
constexpr COLORREF RED_COLOR = 0x000000FF;
constexpr COLORREF WHITE_COLOR = 0x00FFFFFF;
constexpr COLORREF YELLOW_COLOR = 0x0000FFFF;

// The grey after the switch is for a value outside the three states, so that the icon can still be
// drawn.
COLORREF PortColor(win32::PortState port) {
    switch (port) {
        case win32::PortState::Open:
            return RGB(0, 160, 60);
        case win32::PortState::Waiting:
            return RGB(230, 150, 0);
        case win32::PortState::Gone:
            return RGB(200, 30, 30);
    }
    return RGB(128, 128, 128);
}

COLORREF MarkColor(DWORD mark) {
    return mark == 2 ? YELLOW_COLOR : mark == 1 ? RED_COLOR : WHITE_COLOR;
}

// The right and bottom edges are not painted, as usual with FillRect, so neighbouring areas can
// share a coordinate without overlapping.
void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF color) {
    RECT r{left, top, right, bottom};
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// The leading space lets the word follow the layer's letter directly, giving "R locked"; a layer
// that is merely on shows its letter alone.
const wchar_t* LayerWord(DWORD mark) {
    return mark == 2 ? L" locked" : L"";
}

}  // namespace

// Returns null if the drawing surface cannot be made. Otherwise the caller must free the result
// with DestroyIcon.
HICON MakeIndicatorIcon(win32::PortState port, const IconMarks& marks) {
    int n = GetSystemMetrics(SM_CXSMICON);
    if (n < 16) n = 16;
    // Whole pixels per unit: 32 pixels give 2, while 20 give 1, so keys and cells then take up 16
    // pixels and only the backgrounds, drawn out to n, fill the rest.
    const int s = n / 16;  // drawn on a 16-unit grid
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = n;
    info.bmiHeader.biHeight = -n;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    if (color == nullptr || dc == nullptr) {
        if (color != nullptr) DeleteObject(color);
        if (dc != nullptr) DeleteDC(dc);
        return nullptr;
    }
    HGDIOBJ old = SelectObject(dc, color);
    // The port: the upper eleven units, with two rows of keys on it.
    Fill(dc, 0, 0, n, 11 * s, PortColor(port));
    // Keys are two units square, three apart, and the second row is shifted by one: they start at
    // 2, 5, 8, 11 and then at 3, 6, 9, 12, so the last ends at 14 of 16.
    for (int row = 0; row < 2; ++row) {
        for (int key = 0; key < 4; ++key) {
            int x = (2 + 3 * key + row) * s;
            int y = (3 + 3 * row) * s;
            Fill(dc, x, y, x + 2 * s, y + 2 * s, WHITE_COLOR);
        }
    }
    // The five states: R, B, S, A, C from left to right, as on the handheld's indicator.
    Fill(dc, 0, 11 * s, n, n, BACKGROUND_COLOR);
    const DWORD cells[5] = {marks.rLayer, marks.bLayer, marks.shift, marks.caps, marks.ctrl};
    // The cells start at 1, 4, 7, 10 and 13, each two units wide, which leaves one unit of
    // background between them and at both sides.
    for (int i = 0; i < 5; ++i) {
        int x = (1 + 3 * i) * s;
        Fill(dc, x, 12 * s, x + 2 * s, 15 * s, MarkColor(cells[i]));
    }
    // The bitmap must be out of the device context before it is used for the icon and deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    // Opaque everywhere: the mask is all zeros.
    HBITMAP mask = CreateBitmap(n, n, 1, 1, nullptr);
    HDC maskDc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldMask = SelectObject(maskDc, mask);
    // CreateBitmap was given no bits, so the mask's contents are undefined until this clears them.
    PatBlt(maskDc, 0, 0, n, n, BLACKNESS);
    SelectObject(maskDc, oldMask);
    DeleteDC(maskDc);
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.hbmMask = mask;
    ii.hbmColor = color;
    HICON icon = CreateIconIndirect(&ii);
    // The icon has its own copies of both bitmaps, so these are freed whether or not it was made.
    DeleteObject(mask);
    DeleteObject(color);
    return icon;
}

std::wstring PortStatusText(const std::wstring& portName, win32::PortState port) {
    switch (port) {
        case win32::PortState::Open:
            return portName + L": open";
        case win32::PortState::Waiting:
            return portName + L": not there \u2014 waiting";
        case win32::PortState::Gone:
            return portName + L": gone";
    }
    return portName;
}

// Words come in the order Shift, Ctrl, Caps Lock, R, B, not in the order of the icon's cells. With
// ctrl at 1 and bLayer at 2 the second line reads "Ctrl, B locked"; with no mark on there is no
// second line.
std::wstring IndicatorTooltip(const std::wstring& portName, win32::PortState port, const IconMarks& marks) {
    std::wstring tip = L"KeybdR810 \u2014 " + PortStatusText(portName, port);
    std::wstring on;
    auto add = [&on](const std::wstring& word) { on += (on.empty() ? L"" : L", ") + word; };
    if (marks.shift == 1) add(L"Shift");
    if (marks.ctrl == 1) add(L"Ctrl");
    if (marks.caps == 1) add(L"Caps Lock");
    if (marks.rLayer != 0) add(std::wstring(L"R") + LayerWord(marks.rLayer));
    if (marks.bLayer != 0) add(std::wstring(L"B") + LayerWord(marks.bLayer));
    if (!on.empty()) tip += L"\n" + on;
    return tip;
}
