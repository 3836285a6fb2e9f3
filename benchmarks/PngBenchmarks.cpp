/*
    How fast JUCE's PNG reader decodes the knob filmstrip, as built into the plug-in
    and re-encoded with each PNG row filter and a few zlib levels, so the encoding of
    the artwork can be chosen for a quick cold open; and, for the built-in one, libpng
    and libspng (where installed) decoding to plain RGBA without JUCE's conversion. Set QUORVANE_FILMSTRIP to a PNG
    file to measure that file instead of the built-in one.
*/

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

#include <benchmark/benchmark.h>
#include <png.h>

#if QUORVANE_HAVE_SPNG
 #include <spng.h>
#endif

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// The bytes are loaded on the first call and kept for the life of the process, so the reference
// stays valid and the environment variable is read once. If loading throws, the static stays unset
// and the next call tries again.
const Bytes& sourcePng()
{
    static const Bytes bytes = []
    {
        if (const auto* path = std::getenv ("QUORVANE_FILMSTRIP"))
        {
            juce::MemoryBlock block;

            if (! juce::File (path).loadFileAsData (block))
                throw std::runtime_error (std::string ("QUORVANE_FILMSTRIP: cannot read ") + path);

            const auto* data = static_cast<const unsigned char*> (block.getData());
            return Bytes (data, data + block.getSize());
        }

        const auto* data = reinterpret_cast<const unsigned char*> (BinaryData::knobfilmstrip_png);
        return Bytes (data, data + BinaryData::knobfilmstrip_pngSize);
    }();

    return bytes;
}

/** The filmstrip as straight (not premultiplied) 8-bit RGBA rows. */
struct Rgba
{
    png_uint_32 width = 0, height = 0;
    Bytes pixels;
};

// Decodes the source once, so that each re-encoding starts from the same pixels and the variants
// differ only in their filter and compression level.
const Rgba& sourcePixels()
{
    static const Rgba rgba = []
    {
        const auto& png = sourcePng();
        png_image image {};
        image.version = PNG_IMAGE_VERSION;

        // This call reads the header and fills in the size and the file's own format. The wanted
        // format therefore has to be set after it, and before PNG_IMAGE_SIZE, which depends on it:
        // 100 by 50 pixels of RGBA need 20000 bytes.
        if (! png_image_begin_read_from_memory (&image, png.data(), png.size()))
            throw std::runtime_error ("the filmstrip is not a PNG libpng can read");

        image.format = PNG_FORMAT_RGBA;
        Rgba result;
        result.width = image.width;
        result.height = image.height;
        result.pixels.resize (PNG_IMAGE_SIZE (image));

        // A row stride of 0 means tightly packed rows, which encode() relies on when it steps
        // width * 4 bytes per row.
        if (! png_image_finish_read (&image, nullptr, result.pixels.data(), 0, nullptr))
            throw std::runtime_error ("the filmstrip does not decode");

        return result;
    }();

    return rgba;
}

/** Row filter choices: libpng's PNG_FILTER_* masks, the last one adaptive. */
const std::pair<const char*, int> filters[] = {
    { "none", PNG_FILTER_NONE }, { "sub", PNG_FILTER_SUB },     { "up", PNG_FILTER_UP },
    { "avg", PNG_FILTER_AVG },   { "paeth", PNG_FILTER_PAETH }, { "adaptive", PNG_ALL_FILTERS }
};

// Compresses the source pixels into memory. A mask with a single filter makes libpng use that
// filter, while PNG_ALL_FILTERS lets it choose one for each row.
Bytes encode (int filterMask, int zlibLevel)
{
    const auto& rgba = sourcePixels();
    Bytes out;

    auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png_create_info_struct (png);

    // With no error handler given, libpng reports a failure by jumping back to this point instead
    // of returning a code. It has to be set up before the calls below, and it turns the jump into
    // an exception after freeing both structs.
    if (setjmp (png_jmpbuf (png)))
    {
        png_destroy_write_struct (&png, &info);
        throw std::runtime_error ("PNG encoding failed");
    }

    // libpng hands over its output in pieces of varying length; each one is appended to the vector
    // passed as the I/O pointer.
    png_set_write_fn (
        png, &out,
        [] (png_structp p, png_bytep data, png_size_t length)
        {
            auto* target = static_cast<Bytes*> (png_get_io_ptr (p));
            target->insert (target->end(), data, data + length);
        },
        nullptr);

    png_set_IHDR (png, info, rgba.width, rgba.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                  PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The filter and level have to be in place before the first row, which starts the compressor.
    png_set_filter (png, 0, filterMask);
    png_set_compression_level (png, zlibLevel);
    png_write_info (png, info);

    // The size_t cast keeps the offset from wrapping in 32 bits: at a width of 16384, row 65536
    // starts at byte 4294967296, which would wrap to 0.
    for (png_uint_32 y = 0; y < rgba.height; ++y)
        png_write_row (png, rgba.pixels.data() + (size_t) y * rgba.width * 4);

    png_write_end (png, info);
    png_destroy_write_struct (&png, &info);
    return out;
}

// Google Benchmark may call a benchmark function several times while it settles on an iteration
// count, so each encoding is made once and kept. References into a std::map survive later
// insertions, so earlier results stay usable.
const Bytes& encoded (int filterIndex, int zlibLevel)
{
    static std::map<std::pair<int, int>, Bytes> cache;
    const auto key = std::make_pair (filterIndex, zlibLevel);
    auto found = cache.find (key);

    if (found == cache.end())
        found = cache.emplace (key, encode (filters[filterIndex].second, zlibLevel)).first;

    return found->second;
}

// Each iteration creates and destroys its image, so allocating and freeing the pixels is part of
// the time. The file size is reported in units of a million bytes: 2500000 bytes show as 2.5.
void decodeBenchmark (benchmark::State& state, const Bytes& png)
{
    for (auto _ : state)
    {
        auto image = juce::ImageFileFormat::loadFrom (png.data(), png.size());

        if (image.isNull())
        {
            state.SkipWithError ("JUCE could not decode the PNG");
            return;
        }

        benchmark::DoNotOptimize (image);
    }

    state.counters["file_MB"] = static_cast<double> (png.size()) / 1e6;
}

void BM_FilmstripAsBuilt (benchmark::State& state)
{
    decodeBenchmark (state, sourcePng());
}

BENCHMARK (BM_FilmstripAsBuilt)->Name ("filmstripDecode/asBuilt")->Unit (benchmark::kMillisecond);

void BM_FilmstripReencoded (benchmark::State& state)
{
    const auto filterIndex = static_cast<int> (state.range (0));
    const auto level = static_cast<int> (state.range (1));
    state.SetLabel (std::string ("filter ") + filters[filterIndex].first);
    // The encoding is finished before decodeBenchmark() enters its timed loop, so it does not
    // count.
    decodeBenchmark (state, encoded (filterIndex, level));
}

// The product gives 6 * 4 = 24 cases. The first list holds indices into filters and has to stay
// within that table.
BENCHMARK (BM_FilmstripReencoded)
    ->Name ("filmstripDecode/reencoded")
    ->ArgNames ({ "filter", "zlib" })
    ->ArgsProduct ({ { 0, 1, 2, 3, 4, 5 }, { 0, 1, 6, 9 } })
    ->Unit (benchmark::kMillisecond);

/** libpng's simplified API to straight RGBA: the decode alone, without JUCE's conversion
    to premultiplied pixels. */
void BM_FilmstripLibpngRgba (benchmark::State& state)
{
    const auto& png = sourcePng();
    // Kept outside the loop so that only the first iteration allocates; later calls to resize()
    // find the size unchanged.
    Bytes out;

    for (auto _ : state)
    {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory (&image, png.data(), png.size());
        image.format = PNG_FORMAT_RGBA;
        out.resize (PNG_IMAGE_SIZE (image));

        if (! png_image_finish_read (&image, nullptr, out.data(), 0, nullptr))
        {
            state.SkipWithError ("libpng could not decode the PNG");
            return;
        }

        benchmark::DoNotOptimize (out.data());
    }
}

BENCHMARK (BM_FilmstripLibpngRgba)->Name ("filmstripDecode/asBuilt/libpngRgba")->Unit (benchmark::kMillisecond);

#if QUORVANE_HAVE_SPNG
/** libspng to straight RGBA, the same work as libpngRgba. */
void BM_FilmstripSpngRgba (benchmark::State& state)
{
    const auto& png = sourcePng();
    Bytes out;

    for (auto _ : state)
    {
        auto* ctx = spng_ctx_new (0);
        spng_set_png_buffer (ctx, png.data(), png.size());
        size_t size = 0;
        auto error = spng_decoded_image_size (ctx, SPNG_FMT_RGBA8, &size);
        out.resize (size);

        if (error == 0)
            error = spng_decode_image (ctx, out.data(), size, SPNG_FMT_RGBA8, 0);

        // Freed before the error check so that both outcomes release the context. The message
        // below needs only the error code.
        spng_ctx_free (ctx);

        if (error != 0)
        {
            state.SkipWithError (spng_strerror (error));
            return;
        }

        benchmark::DoNotOptimize (out.data());
    }
}

BENCHMARK (BM_FilmstripSpngRgba)->Name ("filmstripDecode/asBuilt/libspngRgba")->Unit (benchmark::kMillisecond);
#endif
} // namespace
