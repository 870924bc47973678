#include "engine/ImageFile.h"

#include "engine/codecs/Decoders.h"
#include "engine/codecs/Encoders.h"
#include "platform/Log.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

// Exiv2 0.27 still declares std::auto_ptr in its headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

namespace engine {
namespace {

    // Quietens the libraries once: failures come back as one-line reasons. The XMP toolkit is
    // set up here too, as it must be before pictures are read on several threads at once.
    void configureCodecsOnce()
    {
        static const bool done = [] {
            cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
            Exiv2::XmpParser::initialize();
            Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
            return true;
        }();
        (void)done;
    }

    // The EXIF orientation of a picture that has decoded; up when there is none, when it is not
    // one of the eight codes, or when the metadata cannot be read.
    Orientation readOrientation(std::span<const std::uint8_t> bytes)
    {
        try {
            auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
            if (!image.get())
                return Orientation::up;
            image->readMetadata();
            const Exiv2::ExifData& exif = image->exifData();
            const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (it != exif.end() && it->count() > 0)
                return orientationFromCode(it->toLong()).value_or(Orientation::up);
        } catch (const std::exception&) {
            // Damaged metadata around good pixels: the picture stands as stored.
        }
        return Orientation::up;
    }

    // The decoders report by their result; what they throw is a lack of memory or a fault of
    // OpenCV's, said in one line too.
    codecs::Bitmap decodeBitmap(std::span<const std::uint8_t> bytes, int atLeast)
    {
        try {
            return codecs::decodeBitmap(bytes, atLeast);
        } catch (const std::bad_alloc&) {
            return codecs::Bitmap::failure("not enough memory to decode the picture");
        } catch (const std::exception& e) {
            return codecs::Bitmap::failure(std::string("cannot decode the picture: ") + e.what());
        }
    }

    // A new file of its own in `folder`, with a short name whatever the length of the final
    // one, so that the final name may be as long as the file system allows. The descriptor is
    // -1 on failure, with errno set.
    std::pair<int, std::filesystem::path> createTemporaryIn(const std::filesystem::path& folder)
    {
        std::random_device entropy;
        for (int attempt = 0;; ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, ".mistlens-%08x.part", entropy());
            std::filesystem::path temp = folder / name;
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0 || errno != EEXIST || attempt == 8)
                return { fd, std::move(temp) };
        }
    }

    bool writeAll(int fd, std::span<const std::uint8_t> bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Gives the complete temporary file its final name in one step. Without replacing, the
    // kernel refuses when a file of that name exists (a hard link where the file system cannot
    // rename so), so a file that appeared meanwhile is not lost either.
    Result<void> moveInto(
        const std::filesystem::path& temp, const std::filesystem::path& path, Replace replace)
    {
        using Moved = Result<void>;
        if (replace == Replace::allowed) {
            if (::rename(temp.c_str(), path.c_str()) != 0)
                return Moved::failure(
                    std::string("cannot replace the file: ") + std::strerror(errno));
            return {};
        }
        int result = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            result = ::link(temp.c_str(), path.c_str());
            if (result == 0)
                ::unlink(temp.c_str());
        }
        if (result == 0)
            return {};
        if (errno == EEXIST)
            return Moved::failure("a file of that name already exists");
        return Moved::failure(std::string("cannot create the file: ") + std::strerror(errno));
    }

} // namespace

Result<Picture> decodePicture(std::span<const std::uint8_t> bytes, int atLeast)
{
    configureCodecsOnce();
    if (bytes.empty())
        return Result<Picture>::failure("empty file");
    codecs::Bitmap bitmap = decodeBitmap(bytes, atLeast);
    if (!bitmap)
        return Result<Picture>::failure(bitmap.error());
    return Picture(std::move(bitmap).value(), 1.0, readOrientation(bytes));
}

Result<Picture> loadPicture(const std::filesystem::path& path, int atLeast)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return Result<Picture>::failure(
            std::filesystem::exists(path, ec) ? "not a regular file" : "no such file");
    const auto fileSize = std::filesystem::file_size(path, ec);
    if (ec)
        return Result<Picture>::failure("cannot read: " + ec.message());
    // A compressed picture of 100 megapixels fits comfortably in 1 GiB.
    if (fileSize > (std::uintmax_t { 1 } << 30))
        return Result<Picture>::failure("file too large");

    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Result<Picture>::failure(std::string("cannot open: ") + std::strerror(errno));
    std::vector<std::uint8_t> bytes(fileSize);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size()))
        return Result<Picture>::failure("cannot read the whole file");
    return decodePicture(bytes, atLeast);
}

Result<std::vector<std::uint8_t>> encodeJpeg(const Picture& picture, int quality)
{
    using Bytes = Result<std::vector<std::uint8_t>>;
    if (picture.empty())
        return Bytes::failure("there is no picture to encode");
    try {
        // JPEG has no alpha: premultiplied colour is the picture over black.
        cv::Mat bgr;
        cv::cvtColor(picture.pixels(), bgr, cv::COLOR_BGRA2BGR);
        return codecs::encodeJpegBytes(bgr, quality);
    } catch (const std::exception& e) {
        platform::log(platform::LogTag::Engine, std::string("encodeJpeg: ") + e.what());
        return Bytes::failure("the JPEG encoder failed");
    }
}

Result<std::vector<std::uint8_t>> encodePng(const Picture& picture)
{
    using Bytes = Result<std::vector<std::uint8_t>>;
    if (picture.empty())
        return Bytes::failure("there is no picture to encode");
    try {
        cv::Mat straight;
        cv::cvtColor(picture.pixels(), straight, cv::COLOR_mRGBA2RGBA);
        return codecs::encodePngBytes(straight);
    } catch (const std::exception& e) {
        platform::log(platform::LogTag::Engine, std::string("encodePng: ") + e.what());
        return Bytes::failure("the PNG encoder failed");
    }
}

std::optional<PictureType> pictureTypeFor(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".jpg" || ext == ".jpeg")
        return PictureType::jpeg;
    if (ext == ".png")
        return PictureType::png;
    return std::nullopt;
}

Result<void> writeFileAtomically(
    const std::filesystem::path& path, std::span<const std::uint8_t> bytes, Replace replace)
{
    using Written = Result<void>;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const auto [fd, temp] = createTemporaryIn(folder);
    if (fd < 0)
        return Written::failure(std::string("cannot create the file: ") + std::strerror(errno));
    const bool written = writeAll(fd, bytes);
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(temp.c_str());
        return Written::failure(
            std::string("cannot write the file: ") + std::strerror(written ? errno : writeError));
    }
    if (auto moved = moveInto(temp, path, replace); !moved) {
        ::unlink(temp.c_str());
        return moved;
    }
    return {};
}

Result<void> writePicture(
    const std::filesystem::path& path, const Picture& picture, Replace replace, int jpegQuality)
{
    using Written = Result<void>;
    const auto type = pictureTypeFor(path);
    if (!type)
        return Written::failure(
            "unsupported output type \"" + path.extension().string() + "\" (use .png or .jpg)");
    const auto bytes
        = *type == PictureType::jpeg ? encodeJpeg(picture, jpegQuality) : encodePng(picture);
    if (!bytes)
        return Written::failure(bytes.error());
    return writeFileAtomically(path, bytes.value(), replace);
}

} // namespace engine
