// How well the automatic blur keeps to its subject, on photos with reference masks: the overlap
// of the mask the composite uses with the reference, and the halo, how much the composite changes
// just outside the subject against how much it changes far from it.
//
//   subject_quality --masks MASKS_DIR --group people PHOTO... --group "animals & objects" PHOTO...
//
// Each photo's reference mask is MASKS_DIR/<the photo's name>.png: 8-bit gray of the photo's size,
// 255 on the subject. For each photo, row by row in a Markdown table:
//   IoU   the mask the composite uses against the reference, both taken at 128 and above;
//   halo  (mean absolute change, composite against photo, over the colour channels, in the band
//         1-8 px outside the reference subject) ÷ (the same far from it, more than 24 px away),
//         for the Gaussian and the zoom blur at intensities 5 and 25.
// A halo of 1 means the subject leaves no trace in the background around it; more, that its
// colours bleed into it. Each group ends with its means. The tables: clean edges off, on, and on
// with the reference mask itself as the subject, whose halo is what the photo's own content gives
// a perfect mask (a band that crosses more detail than the far background changes more).
// Not a test: it prints, it asserts nothing.
#include "engine/EditorManager.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "platform/PreferenceKeys.h"
#include "support/Segmentation.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Render {
    const char* effect;
    float intensity;
};
const std::vector<Render> kRenders = { { "CIGaussianBlur", 5 }, { "CIGaussianBlur", 25 },
    { "CIZoomBlur", 5 }, { "CIZoomBlur", 25 } };

// A way to set the session up before its automatic blur, named in the table's heading. With
// `referenceSubject` the composites use the reference mask itself instead of the automatic one:
// the halo a perfect mask would leave, which the photo's own content sets.
struct Setting {
    std::string name;
    std::function<void(platform::Preferences&)> apply;
    bool referenceSubject = false;
};

std::vector<Setting> settings()
{
    const auto cleanEdges = [](bool on) {
        return [on](platform::Preferences& p) { p.setBool(on, platform::keys::kCleanEdges); };
    };
    return { { "clean edges off", cleanEdges(false) }, { "clean edges on", cleanEdges(true) },
        { "clean edges on, the reference mask as the subject", cleanEdges(true), true } };
}

struct Row {
    std::string photo;
    double iou = 0;
    std::vector<double> halo; // one per render
};

// The photo through the automatic blur with `setting`, then every render with the kept mask.
std::optional<Row> measure(const fs::path& photoFile, const fs::path& masks, const Setting& setting)
{
    const auto loaded = engine::loadPicture(photoFile);
    const cv::Mat reference
        = cv::imread((masks / photoFile.stem()).string() + ".png", cv::IMREAD_GRAYSCALE);
    if (!loaded || reference.empty()) {
        std::cerr << photoFile.string() << ": no photo or no reference mask\n";
        return std::nullopt;
    }
    const engine::Picture photo = engine::GpuOptimizedImage(engine::fixOrientation(loaded.value()));
    if (photo.pixelSize() != reference.size()) {
        std::cerr << photoFile.string() << ": the reference mask is not of the photo's size\n";
        return std::nullopt;
    }
    test::SessionHarness h;
    setting.apply(h.preferences);
    h.preferences.setFloat(kRenders.front().intensity, platform::keys::kBlurIntensity);
    h.session.setFilterWithFtlName(kRenders.front().effect);
    h.session.setImageWithImage(photo);
    cv::Mat referenceBgra;
    cv::cvtColor(reference, referenceBgra, cv::COLOR_GRAY2BGRA);
    const engine::Picture referenceMask(referenceBgra, photo.scale(), photo.orientation());
    if (!setting.referenceSubject) {
        h.session.DoImageBlurWithImage(photo);
        h.dispatcher.drainAll();
        if (h.posted.empty() || !h.session.maskImage()) {
            std::cerr << photoFile.string() << ": the automatic blur posted nothing\n";
            return std::nullopt;
        }
    }
    const engine::Picture& mask = setting.referenceSubject ? referenceMask : *h.session.maskImage();
    Row row;
    row.photo = photoFile.filename().string();
    row.iou = test::intersectionOverUnion(mask.pixels(), reference);
    for (const Render& render : kRenders) {
        h.preferences.setFloat(render.intensity, platform::keys::kBlurIntensity);
        h.session.setFilterWithFtlName(render.effect);
        h.posted.clear();
        h.session.blurBackgroundWithImage(mask);
        if (h.posted.empty())
            return std::nullopt;
        row.halo.push_back(test::haloRatio(photo.pixels(), h.postedPicture(0).pixels(), reference));
    }
    return row;
}

void printRow(const std::string& name, double iou, const std::vector<double>& halo)
{
    std::printf("| %s | %.3f |", name.c_str(), iou);
    for (double h : halo)
        std::printf(" %.3f |", h);
    std::printf("\n");
}

void printTable(const Setting& setting, const std::vector<std::pair<std::string, fs::path>>& photos,
    const fs::path& masks)
{
    std::printf("\n%s\n\n| photo | IoU |", setting.name.c_str());
    for (const Render& r : kRenders)
        std::printf(" halo %s %g |", r.effect + 2, static_cast<double>(r.intensity));
    std::printf("\n|---|---|");
    for (std::size_t i = 0; i < kRenders.size(); ++i)
        std::printf("---|");
    std::printf("\n");

    std::map<std::string, std::vector<Row>> groups;
    std::vector<std::string> order;
    for (const auto& [group, photo] : photos) {
        if (!groups.contains(group))
            order.push_back(group);
        if (auto row = measure(photo, masks, setting)) {
            printRow(row->photo, row->iou, row->halo);
            groups[group].push_back(std::move(*row));
        }
    }
    for (const std::string& group : order) {
        const std::vector<Row>& rows = groups[group];
        if (rows.empty())
            continue;
        double iou = 0;
        std::vector<double> halo(kRenders.size(), 0.0);
        for (const Row& r : rows) {
            iou += r.iou / static_cast<double>(rows.size());
            for (std::size_t i = 0; i < halo.size(); ++i)
                halo[i] += r.halo[i] / static_cast<double>(rows.size());
        }
        printRow("**mean " + group + "** (" + std::to_string(rows.size()) + ")", iou, halo);
    }
}

} // namespace

int main(int argc, char** argv)
{
    fs::path masks;
    std::string group = "photos";
    std::vector<std::pair<std::string, fs::path>> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--masks" && i + 1 < argc)
            masks = argv[++i];
        else if (a == "--group" && i + 1 < argc)
            group = argv[++i];
        else
            photos.emplace_back(group, a);
    }
    if (masks.empty() || photos.empty()) {
        std::cerr << "usage: subject_quality --masks DIR [--group NAME] PHOTO... "
                     "[--group NAME PHOTO...]\n";
        return 2;
    }
    if (!test::modelIsPresent()) {
        std::cerr << test::modelIsPresent().message() << "\n";
        return 1;
    }
    for (const Setting& setting : settings())
        printTable(setting, photos, masks);
    return 0;
}
