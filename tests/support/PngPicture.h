#pragma once

// A PNG file read back with libpng, for suites that check what the editor painted without JUCE.

#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport
{

struct Picture
{
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;

    const uint8_t* at (uint32_t x, uint32_t y) const { return rgba.data() + 4 * ((size_t) y * width + x); }

    /** 0xAARRGGBB */
    uint32_t pixel (uint32_t x, uint32_t y) const
    {
        const auto* p = at (x, y);
        return (uint32_t (p[3]) << 24) | (uint32_t (p[0]) << 16) | (uint32_t (p[1]) << 8) | uint32_t (p[2]);
    }
};

/** The picture in the file, or nothing when it is missing or not a PNG. */
inline std::optional<Picture> readPng (const std::string& path)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (! png_image_begin_read_from_file (&image, path.c_str()))
        return std::nullopt;

    image.format = PNG_FORMAT_RGBA;
    Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgba.resize (PNG_IMAGE_SIZE (image));
    if (! png_image_finish_read (&image, nullptr, picture.rgba.data(), 0, nullptr))
    {
        png_image_free (&image);
        return std::nullopt;
    }
    return picture;
}

} // namespace testsupport
