// Window icons from the built-in pixel art, enlarged by whole pixels.
#include "app/toolkit/win32/native.h"

#include <vector>

namespace toolkit {

namespace {
HICON bigIcon = nullptr;
HICON smallIcon = nullptr;
} // namespace

namespace win32 {

HICON MakeIcon(const Pixel* pixels, int width, int height, int side) {
    // Nearest neighbour keeps the pixel art sharp; each target pixel takes the
    // source pixel its centre falls in.
    std::vector<Pixel> scaled(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y) {
        const int row = (2 * y + 1) * height / (2 * side);
        for (int x = 0; x < side; ++x) {
            const int col = (2 * x + 1) * width / (2 * side);
            scaled[static_cast<std::size_t>(y) * side + x] = pixels[row * width + col];
        }
    }
    HBITMAP colour = CreateBitmap(side, side, 1, 32, scaled.data());
    // Every pixel is opaque: the mask shows all of the colour bitmap.
    const std::vector<BYTE> mask(static_cast<std::size_t>((side + 15) / 16 * 2) * side, 0);
    HBITMAP maskBitmap = CreateBitmap(side, side, 1, 1, mask.data());
    ICONINFO info{TRUE, 0, 0, maskBitmap, colour};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(colour);
    DeleteObject(maskBitmap);
    return icon;
}

HICON ProgramIcon(bool big) {
    return big ? bigIcon : smallIcon;
}

} // namespace win32

void SetProgramIcon(const Pixel* pixels, int width, int height) {
    bigIcon =
        win32::MakeIcon(pixels, width, height, GetSystemMetricsForDpi(SM_CXICON, win32::Dpi()));
    smallIcon =
        win32::MakeIcon(pixels, width, height, GetSystemMetricsForDpi(SM_CXSMICON, win32::Dpi()));
}

} // namespace toolkit
