#include "ArtworkPreloader.h"

#include <BinaryData.h>

#include <juce_events/juce_events.h>

// Where the system's libpng is what JUCE decodes with (Debian's JUCE), PNGs are read row
// by row here, so that a decode can stop between rows; elsewhere JUCE's reader does it.
#if JUCE_LINUX && __has_include(<png.h>)
    #include <csetjmp>
    #include <png.h>
    #define QUORVANE_PNG_ROWS 1
#else
    #define QUORVANE_PNG_ROWS 0
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{
/** One decode of the whole resource table. Images are claimed one at a time, the
    filmstrip (index 0) first, by the background thread and by a thread that waits for
    them, so a waiting editor helps instead of idling. */
struct Job
{
    Job()
        : images ((size_t) BinaryData::namedResourceListSize)
    {
    }

    std::atomic<bool> stop { false };
    std::atomic<int> next { 0 };

    // Each slot is written by the one thread that claimed it, and read only once
    // `finished` (guarded by the state's mutex) has reached the table's size.
    std::vector<juce::Image> images;
    int finished = 0;
};

struct State
{
    ~State()
    {
        // Has work only if the module is unloaded while a processor still exists.
        if (job != nullptr)
            job->stop = true;

        if (worker.joinable())
            worker.join();
    }

    std::mutex mutex;
    std::condition_variable finishedChanged;
    int holders = 0;
    bool cacheFilled = false; // prepareForEditor has put images in the image cache
    std::shared_ptr<Job> job; // the current artwork, being decoded or decoded
    std::thread worker; // the background thread of `job`, if it had one
    std::atomic<int> decodes { 0 };
};

State& state()
{
    static State s;
    return s;
}

constexpr int resourceCount() noexcept
{
    return BinaryData::namedResourceListSize;
}

const void* resourceData (int index, int& size)
{
    size = 0;
    return BinaryData::getNamedResource (BinaryData::namedResourceList[index], size);
}

#if QUORVANE_PNG_ROWS
struct PngSource
{
    const png_byte* data;
    size_t left;
};

struct PngReader
{
    PngReader()
    {
        png = png_create_read_struct (
            PNG_LIBPNG_VER_STRING,
            nullptr,
            [] (png_structp p, png_const_charp)
            { png_longjmp (p, 1); },
            [] (png_structp, png_const_charp) {});

        if (png != nullptr)
            info = png_create_info_struct (png);
    }

    ~PngReader()
    {
        png_destroy_read_struct (&png, &info, nullptr);
    }

    png_structp png = nullptr;
    png_infop info = nullptr;
};

/** Reads the header; true for what the artwork is made of: 8-bit RGBA, not interlaced. */
bool readPlainRgbaHeader (PngReader& reader, PngSource& source, png_uint_32& width, png_uint_32& height)
{
    if (setjmp (png_jmpbuf (reader.png)))
        return false;

    png_set_read_fn (reader.png, &source, [] (png_structp p, png_bytep out, png_size_t length)
                     {
                         auto* src = static_cast<PngSource*> (png_get_io_ptr (p));

                         if (length > src->left)
                             png_error (p, "truncated");

                         std::memcpy (out, src->data, length);
                         src->data += length;
                         src->left -= length; });

    png_read_info (reader.png, reader.info);
    width = png_get_image_width (reader.png, reader.info);
    height = png_get_image_height (reader.png, reader.info);

    return png_get_bit_depth (reader.png, reader.info) == 8
           && png_get_color_type (reader.png, reader.info) == PNG_COLOR_TYPE_RGB_ALPHA
           && png_get_interlace_type (reader.png, reader.info) == PNG_INTERLACE_NONE
           && width > 0 && height > 0 && width <= 65536 && height <= 65536;
}

/** Reads the rows into a premultiplied ARGB image exactly as JUCE's PNG reader converts
    them; false if the data is broken or `stop` was raised. */
bool readRows (PngReader& reader, png_bytep row, const juce::Image::BitmapData& dest, const std::atomic<bool>& stop)
{
    if (setjmp (png_jmpbuf (reader.png)))
        return false;

    for (int y = 0; y < dest.height; ++y)
    {
        if ((y & 63) == 0 && stop.load())
            return false;

        png_read_row (reader.png, row, nullptr);
        const auto* src = row;
        auto* pixel = dest.getLinePointer (y);

        for (int x = 0; x < dest.width; ++x, src += 4, pixel += dest.pixelStride)
        {
            auto* p = reinterpret_cast<juce::PixelARGB*> (pixel);
            p->setARGB (src[3], src[0], src[1], src[2]);
            p->premultiply();
        }
    }

    return true;
}
#endif

/** Decodes one resource. JUCE's PNG and JPEG readers keep all their state on the stack,
    and a software image needs no message thread, so this is safe on any thread. */
juce::Image decode (const void* data, size_t size, const std::atomic<bool>& stop)
{
    if (data == nullptr)
        return {};

#if QUORVANE_PNG_ROWS
    PngReader reader;
    PngSource source { static_cast<const png_byte*> (data), size };
    png_uint_32 width = 0, height = 0;

    if (size > 8 && png_sig_cmp (source.data, 0, 8) == 0 && reader.info != nullptr
        && readPlainRgbaHeader (reader, source, width, height))
    {
        juce::Image image (juce::Image::ARGB, (int) width, (int) height, false);
        image.getProperties()->set ("originalImageHadAlpha", true);
        std::vector<png_byte> row ((size_t) width * 4);
        const juce::Image::BitmapData dest (image, juce::Image::BitmapData::writeOnly);

        if (readRows (reader, row.data(), dest, stop))
            return image;

        return {};
    }
#else
    juce::ignoreUnused (stop);
#endif

    return juce::ImageFileFormat::loadFrom (data, size);
}

/** Decodes unclaimed images until none is left or the job is stopped. */
void decodeSome (Job& job)
{
    auto& s = state();

    while (! job.stop.load())
    {
        const auto index = job.next.fetch_add (1);

        if (index >= resourceCount())
            return;

        int size = 0;
        const auto* data = resourceData (index, size);

        auto image = decode (data, (size_t) size, job.stop);

        const std::lock_guard<std::mutex> lock (s.mutex);
        job.images[(size_t) index] = std::move (image);
        ++job.finished;
        s.finishedChanged.notify_all();
    }
}

/** The background thread's whole work. */
void runJob (std::shared_ptr<Job> job, bool letCallerReturnFirst)
{
    juce::Thread::setCurrentThreadName ("Quorvane art");

    // Lets the preparing thread return before the decode competes with it for a core and
    // for the address space (it maps 60 MB); an editor opened meanwhile takes the first
    // images itself.
    if (letCallerReturnFirst)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    decodeSome (*job);
}

/** With the mutex held: makes a job and its thread. */
void startJobLocked (State& s, bool letCallerReturnFirst)
{
    s.job = std::make_shared<Job>();
    s.decodes.fetch_add (1);
    s.worker = std::thread (runJob, s.job, letCallerReturnFirst);
}

/** Takes the current job, and its thread if it has finished, out of the state. */
std::thread takeFinishedWorker (State& s, const std::shared_ptr<Job>& job)
{
    const std::lock_guard<std::mutex> lock (s.mutex);

    if (s.job == job && job->finished == resourceCount())
        return std::move (s.worker);

    return {};
}
} // namespace

//==============================================================================
ArtworkPreloader::Holder::Holder()
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    ++s.holders;
}

ArtworkPreloader::Holder::~Holder()
{
    auto& s = state();
    std::shared_ptr<Job> job;
    std::thread worker;
    auto releaseCache = false;

    {
        const std::lock_guard<std::mutex> lock (s.mutex);

        if (--s.holders > 0)
            return;

        // The last holder: a decode under way stops after its current image.
        job = std::move (s.job);
        worker = std::move (s.worker);
        releaseCache = std::exchange (s.cacheFilled, false);

        if (job != nullptr)
            job->stop = true;

        s.finishedChanged.notify_all();
    }

    // Wait for the thread and drop the images outside the lock, so that a new processor
    // is never held up by them.
    if (worker.joinable())
        worker.join();

    job.reset();

    // The cache holds the last references now; on the message thread it can let them go
    // at once instead of at its next time-out.
    if (releaseCache && juce::MessageManager::existsAndIsCurrentThread())
        juce::ImageCache::releaseUnusedImages();
}

void ArtworkPreloader::startDecoding()
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);

    if (s.holders > 0 && s.job == nullptr)
        startJobLocked (s, true);
}

void ArtworkPreloader::prepareForEditor()
{
    auto& s = state();
    std::shared_ptr<Job> job;

    {
        const std::lock_guard<std::mutex> lock (s.mutex);

        if (s.holders == 0)
            return;

        // Nothing prepared yet: decode now, on this thread and a helper.
        if (s.job == nullptr)
            startJobLocked (s, false);

        job = s.job;
    }

    decodeSome (*job);

    {
        std::unique_lock<std::mutex> lock (s.mutex);
        s.finishedChanged.wait (lock, [&]
                                { return job->finished == resourceCount() || job->stop.load(); });
    }

    if (auto worker = takeFinishedWorker (s, job); worker.joinable())
        worker.join();

    if (job->finished != resourceCount())
        return;

    {
        const std::lock_guard<std::mutex> lock (s.mutex);
        s.cacheFilled = true;
    }

    for (int i = 0; i < resourceCount(); ++i)
    {
        int size = 0;
        const auto key = (juce::int64) (juce::pointer_sized_int) resourceData (i, size);
        const auto& image = job->images[(size_t) i];

        if (image.isValid() && juce::ImageCache::getFromHashCode (key).isNull())
            juce::ImageCache::addImageToCache (image, key);
    }
}

int ArtworkPreloader::getDecodeCount() noexcept
{
    return state().decodes.load();
}

bool ArtworkPreloader::isDecoding()
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    return s.job != nullptr && s.job->finished != resourceCount() && ! s.job->stop.load();
}
