// Painting calls. Paints are recorded so that a painted window can be checked and shown.
#include "platform/api/gdi.h"
#include "platform/sim/handheld.h"

using namespace sim;

HGDIOBJ GetStockObject(int object) {
    // Stock objects have fixed handles below the range of created objects.
    return static_cast<HGDIOBJ>(0x100 + object);
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
    Api api;
    auto w = api.hh.windows().find(hwnd);
    if (!w || paint == nullptr) return 0;
    HDC dc = api.hh.newHandleValue();
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    paint->rcPaint = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    api.hh.record("paint.begin", Fields().hex("hwnd", hwnd).str("class", w->className));
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
    Api api;
    auto w = api.hh.windows().find(hwnd);
    if (!w || paint == nullptr) return FALSE;
    api.hh.record("paint.end", Fields().hex("hwnd", hwnd).str("class", w->className));
    return TRUE;
}
