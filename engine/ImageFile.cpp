#include "engine/ImageFile.h"

#include "platform/Log.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

// Exiv2 0.27 still declares std::auto_ptr in its headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

namespace engine {
namespace {

    struct Header {
        std::int64_t width = 0;
        std::int64_t height = 0;
        Orientation orientation = Orientation::up;
        bool known = false; // Exiv2 recognised the format
        bool jpeg = false;
    };

    // Quietens the libraries once, and gives OpenCV's own decoders the same pixel limit as a
    // second guard for formats whose header Exiv2 cannot read.
    void configureCodecsOnce()
    {
        static const bool done = [] {
            ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(kMaxPicturePixels).c_str(), 0);
            cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
            Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
            return true;
        }();
        (void)done;
    }

    Header readHeader(std::span<const std::uint8_t> bytes)
    {
        Header header;
        try {
            auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
            if (!image.get())
                return header;
            header.known = true;
            header.jpeg = image->imageType() == Exiv2::ImageType::jpeg;
            image->readMetadata();
            header.width = image->pixelWidth();
            header.height = image->pixelHeight();
            const Exiv2::ExifData& exif = image->exifData();
            const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (it != exif.end() && it->count() > 0)
                header.orientation = orientationFromCode(it->toLong()).value_or(Orientation::up);
        } catch (const std::exception&) {
            // Unknown format or unreadable metadata: decoding will tell.
        }
        return header;
    }

    // libjpeg turns a truncated stream into a warning and grey rows; refuse it instead. A whole
    // JPEG has an end-of-image marker after its last start-of-scan marker.
    bool jpegLooksComplete(std::span<const std::uint8_t> bytes)
    {
        std::ptrdiff_t lastScan = -1, lastEnd = -1;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
            if (bytes[i] != 0xFF)
                continue;
            if (bytes[i + 1] == 0xDA)
                lastScan = static_cast<std::ptrdiff_t>(i);
            else if (bytes[i + 1] == 0xD9)
                lastEnd = static_cast<std::ptrdiff_t>(i);
        }
        return lastScan >= 0 && lastEnd > lastScan;
    }

    // Any decoded bitmap as 8-bit BGRA with premultiplied alpha.
    std::optional<cv::Mat> toPremultipliedBgra(const cv::Mat& decoded)
    {
        cv::Mat eight;
        switch (decoded.depth()) {
        case CV_8U:
            eight = decoded;
            break;
        case CV_16U:
            decoded.convertTo(eight, CV_8U, 1.0 / 257.0);
            break;
        case CV_32F:
            decoded.convertTo(eight, CV_8U, 255.0);
            break;
        default:
            return std::nullopt;
        }
        cv::Mat bgra;
        switch (eight.channels()) {
        case 1:
            cv::cvtColor(eight, bgra, cv::COLOR_GRAY2BGRA);
            break;
        case 2: {
            cv::Mat planes[2];
            cv::split(eight, planes);
            cv::Mat four[4] = {planes[0], planes[0], planes[0], planes[1]};
            cv::merge(four, 4, bgra);
            cv::cvtColor(bgra, bgra, cv::COLOR_RGBA2mRGBA);
            break;
        }
        case 3:
            cv::cvtColor(eight, bgra, cv::COLOR_BGR2BGRA);
            break;
        case 4:
            // Premultiplying scales the first three channels by the fourth; their order does not
            // matter.
            cv::cvtColor(eight, bgra, cv::COLOR_RGBA2mRGBA);
            break;
        default:
            return std::nullopt;
        }
        return bgra;
    }

    std::string sizeText(std::int64_t w, std::int64_t h)
    {
        return std::to_string(w) + "x" + std::to_string(h);
    }

} // namespace

Result<Picture> decodePicture(std::span<const std::uint8_t> bytes)
{
    configureCodecsOnce();
    if (bytes.empty())
        return Result<Picture>::failure("empty file");

    const Header header = readHeader(bytes);
    if (header.width > 0 && header.height > 0
        && header.width * header.height > kMaxPicturePixels)
        return Result<Picture>::failure("image too large: " + sizeText(header.width, header.height)
            + " pixels is more than 100 megapixels");
    if (header.jpeg && !jpegLooksComplete(bytes))
        return Result<Picture>::failure("truncated or damaged JPEG file");

    cv::Mat decoded;
    try {
        const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8U,
            const_cast<std::uint8_t*>(bytes.data()));
        decoded = cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
    } catch (const std::exception& e) {
        platform::log(platform::LogTag::Engine, std::string("decode: ") + e.what());
    }
    if (decoded.empty())
        return Result<Picture>::failure(header.known ? "the image data is damaged or unsupported"
                                                     : "not an image file, or a format not supported");

    auto bgra = toPremultipliedBgra(decoded);
    if (!bgra)
        return Result<Picture>::failure("unsupported pixel format");
    return Picture(std::move(*bgra), 1.0, header.orientation);
}

Result<Picture> loadPicture(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return Result<Picture>::failure(std::filesystem::exists(path, ec) ? "not a regular file"
                                                                          : "no such file");
    const auto fileSize = std::filesystem::file_size(path, ec);
    if (ec)
        return Result<Picture>::failure("cannot read: " + ec.message());
    // A compressed picture of 100 megapixels fits comfortably in 1 GiB.
    if (fileSize > (std::uintmax_t {1} << 30))
        return Result<Picture>::failure("file too large");

    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Result<Picture>::failure(std::string("cannot open: ") + std::strerror(errno));
    std::vector<std::uint8_t> bytes(fileSize);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size()))
        return Result<Picture>::failure("cannot read the whole file");
    return decodePicture(bytes);
}

std::optional<std::vector<std::uint8_t>> encodeJpeg(const Picture& picture, int quality)
{
    if (picture.empty())
        return std::nullopt;
    try {
        // JPEG has no alpha: premultiplied colour is the picture over black.
        cv::Mat bgr;
        cv::cvtColor(picture.pixels(), bgr, cv::COLOR_BGRA2BGR);
        std::vector<std::uint8_t> out;
        const std::vector<int> params = {cv::IMWRITE_JPEG_QUALITY, std::clamp(quality, 0, 100)};
        if (!cv::imencode(".jpg", bgr, out, params))
            return std::nullopt;
        return out;
    } catch (const std::exception& e) {
        platform::log(platform::LogTag::Engine, std::string("encodeJpeg: ") + e.what());
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> encodePng(const Picture& picture)
{
    if (picture.empty())
        return std::nullopt;
    try {
        cv::Mat straight;
        cv::cvtColor(picture.pixels(), straight, cv::COLOR_mRGBA2RGBA);
        std::vector<std::uint8_t> out;
        if (!cv::imencode(".png", straight, out))
            return std::nullopt;
        return out;
    } catch (const std::exception& e) {
        platform::log(platform::LogTag::Engine, std::string("encodePng: ") + e.what());
        return std::nullopt;
    }
}

std::string writeFileAtomically(const std::filesystem::path& path,
    std::span<const std::uint8_t> bytes)
{
    namespace fs = std::filesystem;
    std::random_device entropy;
    const fs::path temp = path.parent_path()
        / (path.filename().string() + ".part-" + std::to_string(entropy()));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return "cannot create " + temp.filename().string() + ": " + std::strerror(errno);
        out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return "cannot write the output (disk full?)";
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return "cannot replace the output: " + ec.message();
    }
    return {};
}

std::string writePicture(const std::filesystem::path& path, const Picture& picture,
    int jpegQuality)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::optional<std::vector<std::uint8_t>> bytes;
    if (ext == ".jpg" || ext == ".jpeg")
        bytes = encodeJpeg(picture, jpegQuality);
    else if (ext == ".png")
        bytes = encodePng(picture);
    else
        return "unsupported output type \"" + ext + "\" (use .png or .jpg)";
    if (!bytes)
        return "cannot encode the picture";
    return writeFileAtomically(path, *bytes);
}

} // namespace engine
