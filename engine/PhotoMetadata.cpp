/*
 * Carries a photo's EXIF, IPTC, XMP, colour profile and comment from the original file's bytes
 * into the encoded bytes of its edited picture. Reading gathers them into one block that copies
 * share and nothing changes afterwards. Encoding turns the picture upright first, so that the
 * orientation and sizes written into the metadata agree with the pixels, then adds fitted copies
 * to the encoded bytes and reads the result back to check that no preview is left. Trouble with
 * metadata is logged and costs only the metadata; an encoder's or a file's failure reaches the
 * caller.
 */
#include "engine/PhotoMetadata.h"

#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "platform/Log.h"

// Exiv2 0.27 still declares std::auto_ptr in its headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

namespace engine {

// Kept out of the header so that users of the class need no Exiv2 headers. `read` fills it once;
// after that it is reached only through a pointer to const.
struct PhotoMetadata::Data {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    // Stays invalid when the source states no byte order; `addedTo` then leaves the new image's
    // own order alone.
    Exiv2::ByteOrder byteOrder = Exiv2::invalidByteOrder;
    std::vector<std::uint8_t> iccProfile;
    std::string comment;
    int previews = 0;
};

namespace {

    // The XMP toolkit must be set up once before threads use it; Exiv2's own warnings would only
    // repeat what the one-line failures say.
    void prepareExiv2()
    {
        static std::once_flag once;
        // Threads that arrive during the first call wait here until the setup is complete.
        std::call_once(once, [] {
            Exiv2::XmpParser::initialize();
            Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        });
    }

    // The image's own pointer type, unnamed: Exiv2 0.27 calls it by a deprecated name.
    auto openImage(std::span<const std::uint8_t> bytes)
    {
        // Exiv2 reads from the caller's memory without taking it over, so `bytes` must outlive the
        // image.
        return Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
    }

    int previewsIn(const Exiv2::Image& image)
    {
        // The image's metadata must have been read before this, as previews are found through it.
        return static_cast<int>(Exiv2::PreviewManager(image).getPreviewProperties().size());
    }

    template <class Container, class Predicate> void eraseIf(Container& data, Predicate drop)
    {
        // Erasing invalidates the iterator, so the loop goes on from the one `erase` returns and
        // steps forward only past an entry it keeps.
        for (auto it = data.begin(); it != data.end();)
            it = drop(*it) ? data.erase(it) : std::next(it);
    }

    // The EXIF of the original fitted to the edited picture: upright, `size` pixels, no
    // thumbnail; optionally without the maker note, where some cameras keep previews of their own.
    Exiv2::ExifData fittedExif(const Exiv2::ExifData& original, cv::Size size, bool keepMakerNote)
    {
        // Works on a copy: the original is shared, and a second attempt may need its maker note
        // again.
        Exiv2::ExifData exif = original;
        // Without this, the assignments below would give an EXIF block to a photo that had none.
        if (exif.empty())
            return exif;
        Exiv2::ExifThumb(exif).erase();
        if (!keepMakerNote)
            eraseIf(exif, [](const Exiv2::Exifdatum& d) {
                // Both forms have to go: the entries decoded from the maker note, each in a group
                // of its maker, and the raw block itself.
                return Exiv2::ExifTags::isMakerGroup(d.groupName())
                    || d.key() == "Exif.Photo.MakerNote";
            });
        // These three are added even when the original lacks them. The casts choose the stored
        // type, 16-bit for the orientation and 32-bit for the sizes.
        exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
        exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(size.width);
        exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(size.height);
        // TIFF-style sizes, which some cameras also write into a JPEG's EXIF.
        for (const auto& [key, value] : { std::pair { "Exif.Image.ImageWidth", size.width },
                 std::pair { "Exif.Image.ImageLength", size.height } })
            if (exif.findKey(Exiv2::ExifKey(key)) != exif.end())
                exif[key] = static_cast<std::uint32_t>(value);
        return exif;
    }

    // The XMP of the original fitted the same way: the entries it has of orientation and size
    // changed, its thumbnails gone.
    Exiv2::XmpData fittedXmp(const Exiv2::XmpData& original, cv::Size size)
    {
        Exiv2::XmpData xmp = original;
        // Matching by prefix removes the array together with the entries nested under it.
        eraseIf(xmp,
            [](const Exiv2::Xmpdatum& d) { return d.key().starts_with("Xmp.xmp.Thumbnails"); });
        const std::pair<const char*, std::string> updates[] = {
            { "Xmp.tiff.Orientation", "1" },
            { "Xmp.tiff.ImageWidth", std::to_string(size.width) },
            { "Xmp.tiff.ImageLength", std::to_string(size.height) },
            { "Xmp.exif.PixelXDimension", std::to_string(size.width) },
            { "Xmp.exif.PixelYDimension", std::to_string(size.height) },
        };
        for (const auto& [key, value] : updates)
            if (xmp.findKey(Exiv2::XmpKey(key)) != xmp.end())
                xmp[key] = value;
        return xmp;
    }

    std::vector<std::uint8_t> allBytes(Exiv2::BasicIo& io)
    {
        io.open();
        io.seek(0, Exiv2::BasicIo::beg);
        std::vector<std::uint8_t> out(io.size());
        // A short read trims the buffer to what arrived, and a negative count gives an empty one.
        const long read = io.read(out.data(), static_cast<long>(out.size()));
        io.close();
        out.resize(static_cast<std::size_t>(std::max(read, 0L)));
        return out;
    }

} // namespace

PhotoMetadata PhotoMetadata::read(std::span<const std::uint8_t> bytes)
{
    PhotoMetadata metadata;
    if (bytes.empty())
        return metadata;
    prepareExiv2();
    try {
        auto image = openImage(bytes);
        if (!image.get())
            return metadata;
        image->readMetadata();
        // Filled aside and handed over only at the end, so an exception halfway leaves the result
        // empty rather than half read.
        auto data = std::make_shared<Data>();
        data->exif = image->exifData();
        data->iptc = image->iptcData();
        data->xmp = image->xmpData();
        data->byteOrder = image->byteOrder();
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image->iccProfile();
            data->iccProfile.assign(icc->pData_, icc->pData_ + icc->size_);
        }
        data->comment = image->comment();
        data->previews = previewsIn(*image);
        // Previews and byte order do not count: a photo with nothing else is empty, and its
        // `previewCount` is then 0.
        if (!data->exif.empty() || !data->iptc.empty() || !data->xmp.empty()
            || !data->iccProfile.empty() || !data->comment.empty())
            metadata.data_ = std::move(data);
    } catch (const std::exception& e) {
        platform::log(platform::LogTag::Engine, std::string("metadata not read: ") + e.what());
    }
    return metadata;
}

PhotoMetadata PhotoMetadata::read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields no bytes, and so empty metadata, with nothing logged.
    const std::vector<std::uint8_t> bytes { std::istreambuf_iterator<char>(in),
        std::istreambuf_iterator<char>() };
    return read(std::span<const std::uint8_t>(bytes));
}

bool PhotoMetadata::empty() const
{
    return !data_;
}

std::optional<std::string> PhotoMetadata::text(std::string_view key) const
{
    if (!data_)
        return std::nullopt;
    const std::string k(key);
    try {
        // The prefix picks the key class, since each one throws for another family's keys. Where
        // an entry repeats, as IPTC keywords do, the first is returned.
        if (k.starts_with("Exif.")) {
            const auto it = data_->exif.findKey(Exiv2::ExifKey(k));
            if (it != data_->exif.end())
                return it->toString();
        } else if (k.starts_with("Iptc.")) {
            const auto it = data_->iptc.findKey(Exiv2::IptcKey(k));
            if (it != data_->iptc.end())
                return it->toString();
        } else if (k.starts_with("Xmp.")) {
            const auto it = data_->xmp.findKey(Exiv2::XmpKey(k));
            if (it != data_->xmp.end())
                return it->toString();
        }
    } catch (const std::exception&) {
        // Not a key Exiv2 knows: no such entry.
    }
    return std::nullopt;
}

int PhotoMetadata::previewCount() const
{
    return data_ ? data_->previews : 0;
}

Result<std::vector<std::uint8_t>> PhotoMetadata::addedTo(
    const std::vector<std::uint8_t>& encoded, cv::Size upright) const
{
    if (!data_)
        return encoded;
    prepareExiv2();
    const Data& d = *data_;
    // Throws what Exiv2 throws.
    const auto writeInto = [&](bool keepMakerNote) {
        // Each attempt starts again from `encoded`, so nothing of a failed first one is left in
        // the second.
        auto image = openImage(encoded);
        if (d.byteOrder != Exiv2::invalidByteOrder)
            image->setByteOrder(d.byteOrder); // maker notes are written in their own byte order
        image->setExifData(fittedExif(d.exif, upright, keepMakerNote));
        image->setIptcData(d.iptc);
        image->setXmpData(fittedXmp(d.xmp, upright));
        if (!d.iccProfile.empty()) {
            Exiv2::DataBuf icc(d.iccProfile.data(), static_cast<long>(d.iccProfile.size()));
            // `false` turns off Exiv2's validity test, so the profile is passed on as it was read.
            image->setIccProfile(icc, false);
        }
        if (!d.comment.empty())
            image->setComment(d.comment);
        image->writeMetadata();
        return allBytes(image->io());
    };
    std::string reason;
    // First with the camera's maker note; without it when that fails to write or still carries
    // a preview of the original.
    for (const bool keepMakerNote : { true, false }) {
        // Judges the bytes really written. If the first attempt throws and the second still shows
        // one preview, `reason` is overwritten and the failure names the preview.
        try {
            std::vector<std::uint8_t> out = writeInto(keepMakerNote);
            auto check = openImage(out);
            check->readMetadata();
            if (previewsIn(*check) == 0)
                return out;
            reason = "a preview of the original would remain";
        } catch (const std::exception& e) {
            reason = e.what();
        }
    }
    return Result<std::vector<std::uint8_t>>::failure(
        "the metadata could not be written: " + reason);
}

namespace {

    Result<std::vector<std::uint8_t>> withMetadata(
        Result<std::vector<std::uint8_t>> encoded, cv::Size upright, const PhotoMetadata& metadata)
    {
        // Only an encoder's failure is passed on as one.
        if (!encoded)
            return encoded;
        auto written = metadata.addedTo(encoded.value(), upright);
        if (written)
            return written;
        platform::log(platform::LogTag::Engine, written.error());
        return encoded; // the picture without its metadata rather than no picture
    }

    Picture upright(const Picture& picture)
    {
        // Keeps every pixel, unlike `fixOrientation`, which resamples to the size in points.
        return Picture(uprightPixels(picture.pixels(), picture.orientation()));
    }

} // namespace

Result<std::vector<std::uint8_t>> encodeJpegWithMetadata(
    const Picture& picture, int quality, const PhotoMetadata& metadata)
{
    const Picture up = upright(picture);
    // The size comes from the turned picture: 4000×3000 pixels tagged `right` are recorded as
    // 3000×4000.
    return withMetadata(encodeJpeg(up, quality), up.pixelSize(), metadata);
}

Result<std::vector<std::uint8_t>> encodePngWithMetadata(
    const Picture& picture, const PhotoMetadata& metadata)
{
    const Picture up = upright(picture);
    return withMetadata(encodePng(up), up.pixelSize(), metadata);
}

Result<void> writePhoto(const std::filesystem::path& path, const Picture& picture, int jpegQuality,
    const PhotoMetadata& metadata)
{
    // Checked first, so an unsupported extension fails before any encoding is done.
    const auto type = pictureTypeFor(path);
    if (!type)
        return Result<void>::failure(
            "unsupported output type \"" + path.extension().string() + "\" (use .png or .jpg)");
    const auto bytes = *type == PictureType::jpeg
        ? encodeJpegWithMetadata(picture, jpegQuality, metadata)
        : encodePngWithMetadata(picture, metadata);
    if (!bytes)
        return Result<void>::failure(bytes.error());
    // Reached only with complete bytes, so a failed encoding leaves an existing file as it was.
    return writeFileAtomically(path, bytes.value());
}

} // namespace engine
