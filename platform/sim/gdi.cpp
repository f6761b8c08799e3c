// Painting calls. Paints are recorded so that a painted window can be checked and shown:
// every fill and every piece of text goes into the log with its rectangle and its colour.
//
// Device contexts and brushes are kernel objects of the handheld: a device context keeps the
// window it paints and its text colour and background mode; a brush keeps its colour.
#include "platform/api/gdi.h"

#include <optional>

#include "platform/sim/handheld.h"
#include "platform/sim/text.h"

using namespace sim;

namespace {

struct DeviceContext : KernelObject {
    HWND hwnd = 0;
    std::u16string className;
    COLORREF textColor = 0x00000000;  // black, as a fresh device context has it
    int bkMode = OPAQUE;
};

struct Brush : KernelObject {
    COLORREF color = 0;
};

// Stock objects have fixed handles below the range of created objects.
constexpr HGDIOBJ STOCK_BASE = 0x100;
constexpr int STOCK_COUNT = 5;
// White, light grey, grey, dark grey and black brushes, in the platform's numbering.
constexpr COLORREF STOCK_COLORS[STOCK_COUNT] = {0x00FFFFFF, 0x00C0C0C0, 0x00808080, 0x00404040, 0x00000000};

std::optional<COLORREF> brushColor(Handheld& hh, HBRUSH brush) {
    if (brush >= STOCK_BASE && brush < STOCK_BASE + STOCK_COUNT) return STOCK_COLORS[brush - STOCK_BASE];
    if (auto b = hh.object<Brush>(brush)) return b->color;
    return std::nullopt;
}

Fields& rectFields(Fields& f, const RECT& r) {
    return f.num("left", r.left).num("top", r.top).num("right", r.right).num("bottom", r.bottom);
}

}  // namespace

HGDIOBJ GetStockObject(int object) {
    if (object < 0 || object >= STOCK_COUNT) return 0;
    return STOCK_BASE + static_cast<HGDIOBJ>(object);
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
    Api api;
    auto w = api.hh.windows().find(hwnd);
    if (!w || paint == nullptr) return 0;
    auto dc = std::make_shared<DeviceContext>();
    dc->hwnd = hwnd;
    dc->className = w->className;
    HDC handle = api.hh.addObject(dc);
    *paint = PAINTSTRUCT{};
    paint->hdc = handle;
    paint->rcPaint = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    api.hh.record("paint.begin", Fields().hex("hwnd", hwnd).str("class", w->className));
    return handle;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
    Api api;
    auto w = api.hh.windows().find(hwnd);
    if (!w || paint == nullptr) return FALSE;
    if (api.hh.object<DeviceContext>(paint->hdc)) api.hh.closeHandle(paint->hdc);
    api.hh.record("paint.end", Fields().hex("hwnd", hwnd).str("class", w->className));
    return TRUE;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    Api api;
    auto brush = std::make_shared<Brush>();
    brush->color = color & 0x00FFFFFF;
    HBRUSH handle = api.hh.addObject(brush);
    api.hh.record("brush.create", Fields().hex("handle", handle).hex("color", brush->color));
    return handle;
}

BOOL DeleteObject(HGDIOBJ object) {
    Api api;
    // Stock objects are never deleted; the call succeeds and does nothing, as on the platform.
    if (object >= STOCK_BASE && object < STOCK_BASE + STOCK_COUNT) return TRUE;
    auto brush = api.hh.object<Brush>(object);
    if (!brush) return FALSE;
    api.hh.record("brush.delete", Fields().hex("handle", object).hex("color", brush->color));
    api.hh.closeHandle(object);
    return TRUE;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    Api api;
    auto dc = api.hh.object<DeviceContext>(hdc);
    auto color = brushColor(api.hh, brush);
    if (!dc || rect == nullptr || !color) return 0;
    Fields f;
    f.hex("hwnd", dc->hwnd).str("class", dc->className);
    rectFields(f, *rect).hex("color", *color);
    api.hh.record("paint.fill", std::move(f));
    return 1;
}

int SetBkMode(HDC hdc, int mode) {
    Api api;
    auto dc = api.hh.object<DeviceContext>(hdc);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int old = dc->bkMode;
    dc->bkMode = mode;
    api.hh.record("paint.bkmode", Fields().hex("hwnd", dc->hwnd).str("class", dc->className).num("mode", mode));
    return old;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    Api api;
    auto dc = api.hh.object<DeviceContext>(hdc);
    if (!dc) return 0xFFFFFFFF;  // CLR_INVALID
    COLORREF old = dc->textColor;
    dc->textColor = color & 0x00FFFFFF;
    api.hh.record("paint.textcolor",
                  Fields().hex("hwnd", dc->hwnd).str("class", dc->className).hex("color", dc->textColor));
    return old;
}

int DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format) {
    Api api;
    auto dc = api.hh.object<DeviceContext>(hdc);
    if (!dc || text == nullptr || rect == nullptr) return 0;
    // A count of -1 means the text ends at its terminator.
    std::u16string_view shown = count < 0 ? view(text) : std::u16string_view(text, static_cast<size_t>(count));
    Fields f;
    f.hex("hwnd", dc->hwnd).str("class", dc->className).str("text", shown);
    rectFields(f, *rect).hex("color", dc->textColor).num("bkmode", dc->bkMode).num("format", format);
    api.hh.record("paint.text", std::move(f));
    return rect->bottom - rect->top;
}
