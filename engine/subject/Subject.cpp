#include "engine/subject/Subject.h"

#include "engine/GuidedFilter.h"
#include "engine/coreml/CoreML+Extensions.h"
#include "engine/coreml/SegmentationRequest.h"
#include "platform/Log.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace engine::subject {
namespace {

    constexpr int kPerson = 0; // the detector's class of people
    constexpr float kClearPerson = 0.4f; // the least score of a person the photo is about
    constexpr double kSurroundings = 0.15; // of the box's sides, added around it for the model
    // GrabCut works with the box's surroundings this large at most. Smaller sides cut frame-filling
    // objects more whole: the motorbike with reference mask overlaps 0.46 at 200 and 160, 0.64 at
    // 128 (0.61–0.66 from 96 to 144); the other cut subjects moved by 0.01 at most.
    constexpr int kCutSide = 128;
    // One round of fitting and cutting: on the photos with reference masks
    // (bench/SubjectQuality.cpp) three rounds changed no overlap by more than 0.001 at 200 pixels,
    // and at 128 only the motorbike's, by 0.016.
    constexpr int kCutIterations = 1;
    constexpr double kLeastCut = 0.05; // of the box: a smaller cut found no subject
    constexpr int kMostPeople = 4; // seen again in their boxes, best scores first
    constexpr double kLeastAgreement = 0.5; // of the subject the whole picture's map found
    constexpr double kLargestCrop = 0.6; // of the picture: a larger crop shows people no larger
    constexpr int kRimWidth = 4; // pixels of a region's soft edge below 0.5
    // Of an object's box: the middle the model's certainty is trusted in when the object is not
    // a person (an ellipse of these half-axes). Towards the box's sides the person model is as
    // sure of a sofa as of the cat on it.
    constexpr double kSureMiddle = 0.3;
    constexpr double kPersonReach = 0.1; // of a person's box's sides, added around it
    constexpr int kColourBins = 16; // per channel, of the colour histograms
    constexpr double kLeastSamples = 0.002; // of the picture, for either colour histogram
    constexpr int kColourSmoothing = 5; // pixels of the window averaging the colours' verdict
    constexpr double kMostlyWithin = 0.8; // of a box's area, inside another's

    // The person model's probability map of `bgra` (CV_32F, 0…1, the model's grid).
    Result<cv::Mat> personMap(coreml::DeepLabV3& segmenter, const cv::Mat& bgra)
    {
        const cv::Mat input = coreml::ImageRequestHandler::modelInput(
            bgra, segmenter.inputSize(), coreml::ImageCropAndScaleOption::scaleFill);
        const auto output = segmenter.prediction(coreml::DeepLabV3Input(input));
        if (!output)
            return Result<cv::Mat>::failure(output.error());
        const auto value = output->featureValueForName(segmenter.outputName());
        const coreml::MultiArray* array = value ? value->multiArrayValue() : nullptr;
        const auto gray = array ? coreml::cgImage(*array) : std::nullopt;
        if (!gray || gray->type() != CV_8UC1)
            return Result<cv::Mat>::failure("the segmentation model gave no map");
        cv::Mat map;
        gray->convertTo(map, CV_32F, 1.0 / 255.0);
        return map;
    }

    // GrabCut's labels for the surroundings: sure background outside the box; inside it,
    // probable subject in the box's middle and wherever the model sees it, sure subject where the
    // model is certain (for an object other than a person, only in the box's middle), probable
    // background elsewhere.
    cv::Mat cutSeeds(const cv::Mat& probability, cv::Rect box, bool person)
    {
        cv::Mat seeds(probability.size(), CV_8UC1, cv::Scalar(cv::GC_BGD));
        cv::Mat inside = seeds(box);
        inside.setTo(cv::GC_PR_BGD);
        const cv::Point middle(box.width / 2, box.height / 2);
        cv::ellipse(inside, middle, cv::Size(box.width / 4, box.height / 4), 0, 0, 360,
            cv::Scalar(cv::GC_PR_FGD), -1);
        inside.setTo(cv::GC_PR_FGD, probability(box) >= 0.5f);
        cv::Mat trusted(box.size(), CV_8U, cv::Scalar(255));
        if (!person) {
            trusted.setTo(0);
            cv::ellipse(trusted, middle,
                cv::Size(static_cast<int>(box.width * kSureMiddle),
                    static_cast<int>(box.height * kSureMiddle)),
                0, 0, 360, cv::Scalar(255), -1);
        }
        inside.setTo(cv::GC_FGD, trusted & (probability(box) >= 0.95f));
        return seeds;
    }

    // GrabCut starts its colour models with k-means, which draws from the calling thread's
    // random numbers: while one lives, they start from the same seed, so that a photo is cut
    // alike whatever ran on the thread before. The thread's own sequence is put back after.
    class RepeatableRandomness {
    public:
        RepeatableRandomness()
            : saved_(cv::theRNG())
        {
            cv::theRNG() = cv::RNG();
        }
        ~RepeatableRandomness() { cv::theRNG() = saved_; }
        RepeatableRandomness(const RepeatableRandomness&) = delete;
        RepeatableRandomness& operator=(const RepeatableRandomness&) = delete;

    private:
        cv::RNG saved_;
    };

    // The subject cut out of `bgr` (the surroundings, small) inside `box`: 8-bit, 255 subject.
    cv::Mat grabCut(const cv::Mat& bgr, const cv::Mat& probability, cv::Rect box, bool person)
    {
        cv::Mat labels = cutSeeds(probability, box, person);
        cv::Mat background, foreground;
        const RepeatableRandomness repeatable;
        cv::grabCut(
            bgr, labels, box, background, foreground, kCutIterations, cv::GC_INIT_WITH_MASK);
        return (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    }

    double centreCloseness(const cv::Rect2f& box, cv::Size size)
    {
        const cv::Point2f centre = (box.tl() + box.br()) * 0.5f;
        const double dx = (centre.x - size.width * 0.5) / size.width;
        const double dy = (centre.y - size.height * 0.5) / size.height;
        return 1.0 - std::min(1.0, std::hypot(dx, dy));
    }

    cv::Rect clipped(const cv::Rect2f& box, cv::Size size)
    {
        const cv::Rect whole(0, 0, size.width, size.height);
        return cv::Rect(cv::Point(static_cast<int>(std::floor(box.x)),
                            static_cast<int>(std::floor(box.y))),
                   cv::Point(static_cast<int>(std::ceil(box.br().x)),
                       static_cast<int>(std::ceil(box.br().y))))
            & whole;
    }

    // `box` grown by `share` of its sides on each side, within a picture of `size`.
    cv::Rect grown(cv::Rect box, double share, cv::Size size)
    {
        const int marginX = static_cast<int>(box.width * share);
        const int marginY = static_cast<int>(box.height * share);
        return cv::Rect(box.x - marginX, box.y - marginY, box.width + 2 * marginX,
                   box.height + 2 * marginY)
            & cv::Rect(0, 0, size.width, size.height);
    }

    // `box` with surroundings of kSurroundings of its sides, within a picture of `size`.
    cv::Rect withSurroundings(cv::Rect box, cv::Size size)
    {
        return grown(box, kSurroundings, size);
    }

    bool isClearPerson(const Detection& d)
    {
        return d.classId == kPerson && d.score >= kClearPerson;
    }

    // `personProbability` made sharper where the people are: the person model run again on the
    // surroundings of each detected person (at most kMostPeople, best first; once the photo has a
    // clear person, also those the detector is less sure of), where it sees them larger, its map
    // taking the place of the whole picture's there. The map itself when no crop was used.
    cv::Mat peopleSeenCloser(coreml::DeepLabV3& segmenter, const cv::Mat& bgra,
        const cv::Mat& personProbability, const std::vector<Detection>& detections)
    {
        cv::Mat closer(bgra.size(), CV_32F, cv::Scalar(0));
        cv::Mat covered(bgra.size(), CV_8U, cv::Scalar(0));
        int used = 0;
        for (const Detection& d : detections) {
            if (d.classId != kPerson || used == kMostPeople)
                continue;
            const cv::Rect around = withSurroundings(clipped(d.box, bgra.size()), bgra.size());
            if (around.area() > kLargestCrop * bgra.size().area())
                continue;
            const auto map = personMap(segmenter, bgra(around));
            if (!map)
                continue;
            cv::Mat sized;
            cv::resize(map.value(), sized, around.size(), 0, 0, cv::INTER_LINEAR);
            // Seen alone, a person can be lost (an old grey photo, a crop cutting a crowd): a
            // crop that finds far less than the whole picture did is not used.
            if (cv::countNonZero(sized >= 0.5f)
                < kLeastAgreement * cv::countNonZero(personProbability(around) >= 0.5f))
                continue;
            cv::Mat seen = closer(around);
            cv::max(seen, sized, seen);
            covered(around).setTo(255);
            ++used;
        }
        if (used == 0)
            return personProbability;
        cv::Mat sharper = personProbability.clone();
        closer.copyTo(sharper, covered);
        return sharper;
    }

    // The pixels of `candidates` (8-bit, 255) in the regions of `candidates | seeds` that hold a
    // seed, the regions 8-connected: 255.
    cv::Mat joinedTo(const cv::Mat& candidates, const cv::Mat& seeds)
    {
        cv::Mat regions;
        const int count = cv::connectedComponents(candidates | seeds, regions, 8, CV_32S);
        std::vector<std::uint8_t> seeded(static_cast<std::size_t>(count), 0);
        const int* label = regions.ptr<int>();
        const std::uint8_t* seed = seeds.ptr<std::uint8_t>();
        for (std::size_t i = 0; i < regions.total(); ++i)
            if (seed[i])
                seeded[static_cast<std::size_t>(label[i])] = 255;
        cv::Mat joined(candidates.size(), CV_8U);
        const std::uint8_t* candidate = candidates.ptr<std::uint8_t>();
        std::uint8_t* out = joined.ptr<std::uint8_t>();
        for (std::size_t i = 0; i < regions.total(); ++i)
            out[i] = candidate[i] ? seeded[static_cast<std::size_t>(label[i])] : 0;
        return joined;
    }

    // `map` without the regions (at 0.5, with their soft rims) that touch no detected person:
    // where the person model sees someone the detector does not, it sees something else. The map
    // itself when there are none.
    cv::Mat onlyWherePeopleAre(const cv::Mat& map, const std::vector<Detection>& detections)
    {
        cv::Mat people(map.size(), CV_8U, cv::Scalar(0));
        for (const Detection& d : detections)
            if (d.classId == kPerson)
                people(clipped(d.box, map.size())).setTo(255);
        const cv::Mat subject = map >= 0.5f;
        cv::Mat remove = subject & ~joinedTo(subject, subject & people);
        if (cv::countNonZero(remove) == 0)
            return map;
        cv::dilate(remove, remove, cv::Mat(), cv::Point(-1, -1), kRimWidth);
        cv::Mat kept = map.clone();
        kept.setTo(0, remove);
        return kept;
    }

    // Whether people sit on, ride or sit at objects of class `classId`: vehicles, ridden animals,
    // furniture. Things people hold (a cup, a phone, a bag, food, a pet in the arms) are not among
    // them: the person model keeps those with the person, as a blur should.
    bool bearsPeople(int classId)
    {
        static constexpr std::array<std::string_view, 15> kBearers
            = { "bicycle", "car", "motorcycle", "bus", "train", "truck", "boat", "bench", "horse",
                  "elephant", "chair", "couch", "bed", "dining table", "toilet" };
        return std::find(kBearers.begin(), kBearers.end(), className(classId)) != kBearers.end();
    }

    // Where the detected people (their boxes grown by kPersonReach) and what bears them are: 255.
    struct Whereabouts {
        cv::Mat people;
        cv::Mat bearers;
    };
    Whereabouts whereabouts(const std::vector<Detection>& detections, cv::Size size)
    {
        Whereabouts where { cv::Mat(size, CV_8U, cv::Scalar(0)),
            cv::Mat(size, CV_8U, cv::Scalar(0)) };
        for (const Detection& d : detections) {
            const cv::Rect box = clipped(d.box, size);
            if (d.classId == kPerson)
                where.people(grown(box, kPersonReach, size)).setTo(255);
            else if (bearsPeople(d.classId))
                where.bearers(box).setTo(255);
        }
        return where;
    }

    // Of the pixels `among` (8-bit, 255), those whose colour in `bgr` is found more often among
    // the pixels `these` than among `those`, judged over a few pixels around: 255.
    cv::Mat colouredLike(
        const cv::Mat& bgr, const cv::Mat& these, const cv::Mat& those, const cv::Mat& among)
    {
        const int channels[] = { 0, 1, 2 };
        const int bins[] = { kColourBins, kColourBins, kColourBins };
        const float range[] = { 0, 256 };
        const float* ranges[] = { range, range, range };
        const auto frequencies = [&](const cv::Mat& where) {
            cv::Mat histogram;
            cv::calcHist(&bgr, 1, channels, where, histogram, 3, bins, ranges);
            return cv::Mat(histogram / cv::countNonZero(where));
        };
        const cv::Mat a = frequencies(these), b = frequencies(those);
        // The share of `these` at each colour; a colour neither shows is a tie.
        constexpr float kUnseen = 1e-4f;
        const cv::Mat share = (a + kUnseen) / (a + b + 2 * kUnseen);
        cv::Mat verdict;
        cv::calcBackProject(&bgr, 1, channels, share, verdict, ranges, 255.0);
        cv::blur(verdict, verdict, cv::Size(kColourSmoothing, kColourSmoothing));
        return among & (verdict > 127);
    }

    // `map` of `bgra` without what the people in it sit on, ride or sit at (`bearsPeople`): the
    // person model takes the motorbike under its riders or the table before a family for part of
    // them. Outside the people's boxes such an object's box is cleared. Inside them, of the map's
    // subject, what joins the object's part the map took for people and has its colours rather
    // than the colours of the people's part off the object is cleared too. The map itself when no
    // such object lies outside the people's boxes.
    cv::Mat offWhatPeopleAreOn(
        const cv::Mat& map, const cv::Mat& bgra, const std::vector<Detection>& detections)
    {
        const Whereabouts where = whereabouts(detections, map.size());
        const cv::Mat off = where.bearers & ~where.people;
        if (cv::countNonZero(off) == 0)
            return map;
        const cv::Mat subject = map >= 0.5f;
        const cv::Mat objectSeen = subject & off;
        const cv::Mat peopleSeen = subject & where.people & ~where.bearers;
        const cv::Mat doubtful = subject & where.people & where.bearers;
        cv::Mat kept = map.clone();
        const double least = kLeastSamples * static_cast<double>(map.total());
        if (cv::countNonZero(objectSeen) >= least && cv::countNonZero(peopleSeen) >= least
            && cv::countNonZero(doubtful) > 0) {
            cv::Mat bgr;
            cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
            kept.setTo(
                0, joinedTo(colouredLike(bgr, objectSeen, peopleSeen, doubtful), objectSeen));
        }
        kept.setTo(0, off);
        return kept;
    }

    // Where the main `subject` among `detections` is cut out: its box, grown to take in the boxes
    // that hold most of it (kMostlyWithin of its area): the same thing seen as another class (a
    // dog seen as a teddy bear and as a bear), or what it is part of (the flowers in a vase). Not
    // a person's box, nor the box of what bears people or things (a cat on a sofa stays the cat).
    cv::Rect2f cutBox(const Detection& subject, const std::vector<Detection>& detections)
    {
        cv::Rect2f box = subject.box;
        for (const Detection& d : detections)
            if (d.classId != kPerson && !bearsPeople(d.classId)
                && (d.box & subject.box).area() >= kMostlyWithin * subject.box.area())
                box |= d.box;
        return box;
    }

} // namespace

std::optional<Detection> mainSubject(const std::vector<Detection>& detections, cv::Size size)
{
    const double area = static_cast<double>(size.area());
    const auto weight = [&](const Detection& d) {
        const double share = std::min(1.0, static_cast<double>(d.box.area()) / area);
        return d.score * std::sqrt(std::sqrt(share)) * (0.5 + 0.5 * centreCloseness(d.box, size));
    };
    const auto best = std::max_element(detections.begin(), detections.end(),
        [&](const Detection& a, const Detection& b) { return weight(a) < weight(b); });
    if (best == detections.end())
        return std::nullopt;
    return *best;
}

SubjectBox boxAt(const std::vector<Detection>& detections, cv::Point2f point, cv::Size size)
{
    const Detection* smallest = nullptr;
    for (const Detection& d : detections)
        if (d.box.contains(point) && (!smallest || d.box.area() < smallest->box.area()))
            smallest = &d;
    if (smallest)
        return { clipped(smallest->box, size), true, smallest->classId == kPerson };
    const float half = static_cast<float>(std::min(size.width, size.height)) / 6.f;
    const cv::Rect2f grown(point.x - half, point.y - half, 2 * half, 2 * half);
    return { clipped(grown, size), false };
}

Result<cv::Mat> segmentInBox(
    coreml::DeepLabV3& segmenter, const cv::Mat& bgra, cv::Rect box, bool person)
{
    box &= cv::Rect(0, 0, bgra.cols, bgra.rows);
    if (box.width < 4 || box.height < 4)
        return Result<cv::Mat>::failure("the box is too small to segment");
    const cv::Rect around = withSurroundings(box, bgra.size());
    const cv::Mat crop = bgra(around);
    auto map = personMap(segmenter, crop);
    if (!map)
        return map;

    // GrabCut on the surroundings made small, its cut enlarged along the photo's edges.
    const double fit
        = std::min(1.0, static_cast<double>(kCutSide) / std::max(crop.cols, crop.rows));
    const cv::Size small(std::max(1, static_cast<int>(std::lround(crop.cols * fit))),
        std::max(1, static_cast<int>(std::lround(crop.rows * fit))));
    cv::Mat smallBgra, smallBgr, probability;
    cv::resize(crop, smallBgra, small, 0, 0, cv::INTER_AREA);
    cv::cvtColor(smallBgra, smallBgr, cv::COLOR_BGRA2BGR);
    cv::resize(map.value(), probability, small, 0, 0, cv::INTER_LINEAR);
    const cv::Rect smallBox
        = cv::Rect(cv::Point(static_cast<int>((box.x - around.x) * fit),
                       static_cast<int>((box.y - around.y) * fit)),
              cv::Point(static_cast<int>(std::ceil((box.br().x - around.x) * fit)),
                  static_cast<int>(std::ceil((box.br().y - around.y) * fit))))
        & cv::Rect(0, 0, small.width, small.height);
    const cv::Mat cut = grabCut(smallBgr, probability, smallBox, person);
    if (cv::countNonZero(cut(smallBox)) < kLeastCut * smallBox.area())
        return Result<cv::Mat>::failure("nothing in the box stands out from its surroundings");
    const cv::Mat sharp = guidedUpscale(cut, smallBgra, crop, 4, 1e-3);

    cv::Mat subject(bgra.size(), CV_32F, cv::Scalar(0));
    sharp.convertTo(subject(around), CV_32F, 1.0 / 255.0);
    return subject;
}

cv::Mat automaticSubject(coreml::DeepLabV3& segmenter, const NanoDet* detector, const cv::Mat& bgra,
    const cv::Mat& personProbability)
{
    if (!detector)
        return personProbability;
    const auto detections = detector->detect(bgra);
    if (!detections) {
        platform::log(platform::LogTag::Model, "no objects: " + detections.error());
        return personProbability;
    }
    const auto subject = mainSubject(detections.value(), bgra.size());
    if (std::any_of(detections->begin(), detections->end(), isClearPerson)) {
        const cv::Mat closer
            = peopleSeenCloser(segmenter, bgra, personProbability, detections.value());
        return offWhatPeopleAreOn(
            onlyWherePeopleAre(closer, detections.value()), bgra, detections.value());
    }
    if (!subject || subject->classId == kPerson)
        return personProbability;
    auto segmented = segmentInBox(
        segmenter, bgra, clipped(cutBox(*subject, detections.value()), bgra.size()), false);
    if (!segmented) {
        platform::log(
            platform::LogTag::Model, "the subject could not be cut out: " + segmented.error());
        return personProbability;
    }
    platform::log(platform::LogTag::Model,
        "no person: the subject is the " + std::string(className(subject->classId)));
    return std::move(segmented).value();
}

std::optional<cv::Mat> subjectAt(
    coreml::DeepLabV3& segmenter, const NanoDet* detector, const cv::Mat& bgra, cv::Point2f point)
{
    std::vector<Detection> detections;
    if (detector) {
        auto found = detector->detect(bgra);
        if (found)
            detections = std::move(found).value();
    }
    const SubjectBox where = boxAt(detections, point, bgra.size());
    auto segmented = segmentInBox(segmenter, bgra, where.box, where.person);
    if (!segmented)
        return std::nullopt;
    // The point itself, or a few pixels around it, must be subject.
    const int reach = std::max(2, std::min(bgra.cols, bgra.rows) / 50);
    const cv::Rect near = cv::Rect(static_cast<int>(point.x) - reach,
                              static_cast<int>(point.y) - reach, 2 * reach + 1, 2 * reach + 1)
        & cv::Rect(0, 0, bgra.cols, bgra.rows);
    double top = 0;
    if (!near.empty())
        cv::minMaxLoc(segmented.value()(near), nullptr, &top);
    if (top < 0.5)
        return std::nullopt;
    return std::move(segmented).value();
}

} // namespace engine::subject

namespace engine::subject {

std::optional<NanoDet> bundledDetector()
{
    auto detector = NanoDet::loadKept(NanoDet::bundledModelURL());
    if (!detector) {
        platform::log(platform::LogTag::Model, "no object detector: " + detector.error());
        return std::nullopt;
    }
    return std::move(detector).value();
}

coreml::SegmentationResults resultsOf(const cv::Mat& probability)
{
    CV_Assert(probability.type() == CV_32F && probability.isContinuous());
    const float* values = probability.ptr<float>();
    coreml::MultiArray array({ probability.rows, probability.cols },
        std::vector<float>(values, values + probability.total()));
    return std::vector { coreml::FeatureValueObservation {
        coreml::FeatureValue::multiArray(std::move(array)) } };
}

bool mayChooseAnotherSubject(const cv::Mat& bgra, const coreml::SegmentationResults& results)
{
    if (!results || results->empty() || bgra.type() != CV_8UC4)
        return false;
    const coreml::MultiArray* array = results->front().featureValue.multiArrayValue();
    return array && array->dataType() == coreml::MultiArrayDataType::float32
        && array->shape().size() == 2;
}

std::optional<coreml::SegmentationResults> anotherSubject(
    coreml::DeepLabV3& segmenter, const cv::Mat& bgra, const coreml::SegmentationResults& results)
{
    if (!mayChooseAnotherSubject(bgra, results))
        return std::nullopt;
    const auto detector = bundledDetector();
    if (!detector)
        return std::nullopt;
    try {
        const coreml::MultiArray& array = *results->front().featureValue.multiArrayValue();
        const cv::Mat grid(static_cast<int>(array.shape()[0]), static_cast<int>(array.shape()[1]),
            CV_32F, const_cast<void*>(array.dataPointer()));
        cv::Mat person;
        cv::resize(grid, person, bgra.size(), 0, 0, cv::INTER_LINEAR);
        const cv::Mat chosen = automaticSubject(segmenter, &*detector, bgra, person);
        if (chosen.data == person.data)
            return std::nullopt;
        return resultsOf(chosen);
    } catch (const std::exception& e) {
        platform::log(platform::LogTag::Model, std::string("no subject chosen: ") + e.what());
        return std::nullopt;
    }
}

} // namespace engine::subject
