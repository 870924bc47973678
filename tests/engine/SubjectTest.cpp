// Subjects that are not people: the object detector, the automatic choice of a subject when the
// photo shows no person, and picking the subject under a point.
#include "engine/EditorManager.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "engine/subject/NanoDet.h"
#include "platform/Log.h"
#include "support/Fixtures.h"
#include "support/Segmentation.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

using engine::Picture;

namespace {

Picture photo(const std::string& name)
{
    auto loaded = engine::loadPicture(test::fixturePath("segmentation/" + name));
    EXPECT_TRUE(loaded) << loaded.error();
    return engine::GpuOptimizedImage(engine::fixOrientation(loaded.value()));
}

// The share of a region of the mask that is subject.
double subjectShare(const Picture& mask, cv::Rect region)
{
    return cv::countNonZero(test::maskBytes(mask.pixels())(region) >= 128)
        / static_cast<double>(region.area());
}

// The automatic blur of `picture`, run to its end.
void blurAutomatically(test::SessionHarness& h, const Picture& picture)
{
    h.session.setImageWithImage(picture);
    h.session.DoImageBlurWithImage(picture);
    h.dispatcher.drainAll();
    EXPECT_EQ(h.session.segmentationsInFlight(), 0);
    ASSERT_TRUE(h.session.maskImage());
    ASSERT_FALSE(h.posted.empty());
}

// The automatic blur of `picture` up to its first composite, the person model's: the detector's
// look for another subject is left waiting on the global queue.
void blurUpToFirstComposite(test::SessionHarness& h, const Picture& picture)
{
    h.session.setImageWithImage(picture);
    h.session.DoImageBlurWithImage(picture);
    ASSERT_EQ(h.dispatcher.pendingGlobal(), 1u);
    h.dispatcher.runGlobal();
    h.dispatcher.drainMain();
    ASSERT_EQ(h.posted.size(), 1u);
    ASSERT_EQ(h.dispatcher.pendingGlobal(), 1u);
    EXPECT_EQ(h.session.segmentationsInFlight(), 1);
}

struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    platform::ScopedLogSink sink { [this](platform::LogTag, std::string_view line) {
        const std::lock_guard lock(mutex);
        lines.emplace_back(line);
    } };
};

TEST(ObjectDetector, FindsTheCatWhereItLies)
{
    auto detector = engine::subject::NanoDet::load(engine::subject::NanoDet::bundledModelURL());
    ASSERT_TRUE(detector) << detector.error();
    const Picture cat = photo("coco_000000000599.jpg");
    const auto found = detector->detect(cat.pixels());
    ASSERT_TRUE(found) << found.error();
    ASSERT_FALSE(found->empty());
    const auto& best = found->front();
    EXPECT_EQ(engine::subject::className(best.classId), "cat");
    // The box overlaps the box around the COCO outline of the cat.
    const cv::Rect outline
        = cv::boundingRect(test::maskBytes(photo("coco_000000000599.png").pixels()) >= 128);
    const cv::Rect2f box = best.box;
    const double overlap = (box & cv::Rect2f(outline)).area() / (box | cv::Rect2f(outline)).area();
    EXPECT_GT(overlap, 0.8) << box;
}

// The detector's subject, composited after the person model's: its overlap with the photo's
// outline, first and last.
struct BetterSubject {
    const char* name;
    const char* photo;
    double firstBelow; // the person model's subject, shown first
    double finalAtLeast;
};

class AutomaticSubjectAfterTheFirstComposite : public ::testing::TestWithParam<BetterSubject> { };

TEST_P(AutomaticSubjectAfterTheFirstComposite, CoversTheSubjectBetter)
{
    ASSERT_TRUE(test::modelIsPresent());
    const BetterSubject& c = GetParam();
    const Picture outline = photo(std::string(c.photo) + ".png");
    test::SessionHarness h;
    ASSERT_NO_FATAL_FAILURE(blurUpToFirstComposite(h, photo(std::string(c.photo) + ".jpg")));
    const double first
        = test::intersectionOverUnion(h.session.maskImage()->pixels(), outline.pixels());
    EXPECT_LT(first, c.firstBelow);

    h.dispatcher.drainAll();
    EXPECT_EQ(h.session.segmentationsInFlight(), 0);
    ASSERT_EQ(h.posted.size(), 2u);
    const double iou
        = test::intersectionOverUnion(h.session.maskImage()->pixels(), outline.pixels());
    RecordProperty("iou", std::to_string(iou));
    EXPECT_GE(iou, c.finalAtLeast);
}

INSTANTIATE_TEST_SUITE_P(AutomaticSubject, AutomaticSubjectAfterTheFirstComposite,
    ::testing::Values(
        // No person: the main object. Alone, the person model takes half the sofa for a person;
        // sure of the sofa around the cat too, it is trusted only in the box's middle (0.64).
        BetterSubject { "TheCatOfAPhotoWithoutAPerson", "coco_000000000599", 0.45, 0.6 },
        // The vase's box holds no flowers; the detector's box of a potted plant holds the vase's
        // almost whole, and the cut in both takes the flowers in (0.67, the person model 0.51).
        BetterSubject { "AVaseWithItsFlowers", "coco_000000000030", 0.55, 0.62 },
        // A person of 5 % of the photo: at the model's 256 pixels a blur, closer a figure.
        BetterSubject { "ASmallPersonSeenCloser", "coco_000000234748", 0.7, 0.8 }),
    [](const auto& param) { return std::string(param.param.name); });

// People with what bears them: the person model takes the table before a family and the
// motorbike under its riders for part of them (outside the people's outline, a subject larger than
// the people themselves). Measured: outside 0.17 and 0.24 of the outline, covered 0.88 and 0.75
// (the rider's legs over the engine go with the motorbike); the person model alone 1.14 and 1.18,
// 0.93 and 0.99. Of the family, the woman the detector is least sure of (0.38) is seen closer
// too: without it, outside 0.31.
struct BorneSubject {
    const char* name;
    const char* photo;
    double outsideAtMost; // of the outline's area
    double coveredAtLeast; // of the outline
};

class PeopleOnWhatBearsThem : public ::testing::TestWithParam<BorneSubject> { };

TEST_P(PeopleOnWhatBearsThem, AreTheSubjectWithoutIt)
{
    ASSERT_TRUE(test::modelIsPresent());
    const BorneSubject& c = GetParam();
    const cv::Mat outline = test::maskBytes(photo(std::string(c.photo) + ".png").pixels()) >= 128;
    test::SessionHarness h;
    ASSERT_NO_FATAL_FAILURE(blurAutomatically(h, photo(std::string(c.photo) + ".jpg")));
    const cv::Mat subject = test::maskBytes(h.session.maskImage()->pixels()) >= 128;
    const double people = cv::countNonZero(outline);
    const double outside = cv::countNonZero(subject & ~outline) / people;
    const double covered = cv::countNonZero(subject & outline) / people;
    RecordProperty("outside", std::to_string(outside));
    RecordProperty("covered", std::to_string(covered));
    EXPECT_LE(outside, c.outsideAtMost);
    EXPECT_GE(covered, c.coveredAtLeast);
}

INSTANTIATE_TEST_SUITE_P(AutomaticSubject, PeopleOnWhatBearsThem,
    ::testing::Values(BorneSubject { "AFamilyAtATable", "coco_000000000790", 0.25, 0.85 },
        BorneSubject { "RidersOnAMotorbike", "coco_000000000529", 0.4, 0.7 }),
    [](const auto& param) { return std::string(param.param.name); });

// GrabCut starts from k-means on the thread's random numbers: whatever drew from them before, a
// photo is cut alike, and the thread's own sequence goes on as it would have.
TEST(AutomaticSubject, CutsAPhotoAlikeWhateverDrewRandomNumbersBefore)
{
    ASSERT_TRUE(test::modelIsPresent());
    const Picture cat = photo("coco_000000000599.jpg");
    cv::Mat first;
    for (const std::uint64_t seed : { 1u, 2u, 3u }) {
        SCOPED_TRACE(seed);
        cv::theRNG() = cv::RNG(seed);
        test::SessionHarness h;
        ASSERT_NO_FATAL_FAILURE(blurAutomatically(h, cat)); // the global queue runs here
        EXPECT_EQ(cv::theRNG().state, cv::RNG(seed).state);
        const cv::Mat mask = h.session.maskImage()->pixels();
        if (first.empty())
            first = mask.clone();
        EXPECT_EQ(cv::norm(mask, first, cv::NORM_INF), 0.0);
    }
}

TEST(AutomaticSubject, ThePersonModelsSubjectStaysWhenTheDetectorFindsNothing)
{
    ASSERT_TRUE(test::modelIsPresent());
    test::SessionHarness h;
    ASSERT_NO_FATAL_FAILURE(blurUpToFirstComposite(h, test::photo1024x768())); // a landscape
    const cv::Mat first = h.session.maskImage()->pixels().clone();
    h.dispatcher.drainAll();
    EXPECT_EQ(h.session.segmentationsInFlight(), 0);
    EXPECT_EQ(h.posted.size(), 1u);
    EXPECT_EQ(cv::norm(h.session.maskImage()->pixels(), first, cv::NORM_INF), 0.0);
}

TEST(AutomaticSubject, APickOrANewPictureBeforeTheDetectorsChoiceOutranksIt)
{
    ASSERT_TRUE(test::modelIsPresent());
    const Picture cat = photo("coco_000000000599.jpg");
    const Picture outline = photo("coco_000000000599.png");
    const cv::Rect catBox = cv::boundingRect(test::maskBytes(outline.pixels()) >= 128);
    const cv::Point2f onTheCat = (catBox.tl() + catBox.br()) / 2;
    {
        SCOPED_TRACE("a pick");
        test::SessionHarness h;
        ASSERT_NO_FATAL_FAILURE(blurUpToFirstComposite(h, cat));
        h.session.selectSubjectAt(onTheCat);
        ASSERT_EQ(h.dispatcher.pendingGlobal(), 2u);
        h.dispatcher.runGlobal(1); // the pick first
        h.dispatcher.drainMain();
        ASSERT_EQ(h.posted.size(), 2u);
        const cv::Mat picked = h.session.maskImage()->pixels().clone();
        h.dispatcher.drainAll(); // the detector's choice comes too late
        EXPECT_EQ(h.session.segmentationsInFlight(), 0);
        EXPECT_EQ(h.posted.size(), 2u);
        EXPECT_EQ(cv::norm(h.session.maskImage()->pixels(), picked, cv::NORM_INF), 0.0);
    }
    {
        SCOPED_TRACE("a new picture");
        test::SessionHarness h;
        ASSERT_NO_FATAL_FAILURE(blurUpToFirstComposite(h, cat));
        const cv::Mat first = h.session.maskImage()->pixels().clone();
        h.session.setImageWithImage(photo("coco_000000000165.jpg"));
        h.dispatcher.drainAll();
        EXPECT_EQ(h.session.segmentationsInFlight(), 0);
        EXPECT_EQ(h.posted.size(), 1u);
        EXPECT_EQ(cv::norm(h.session.maskImage()->pixels(), first, cv::NORM_INF), 0.0);
    }
}

TEST(PickedSubject, AClickMovesTheMaskOntoTheSubjectUnderIt)
{
    ASSERT_TRUE(test::modelIsPresent());
    const Picture two = photo("coco_000000000165.jpg"); // 640 x 536, a person on each side
    const cv::Rect left(0, 150, 220, 350), right(440, 150, 200, 350);
    test::SessionHarness h;
    ASSERT_NO_FATAL_FAILURE(blurAutomatically(h, two));
    EXPECT_GT(subjectShare(*h.session.maskImage(), left), 0.5);
    EXPECT_GT(subjectShare(*h.session.maskImage(), right), 0.5);

    // The click waits on the global queue like the automatic request.
    const std::size_t before = h.posted.size();
    h.session.selectSubjectAt({ 530, 320 });
    EXPECT_EQ(h.session.segmentationsInFlight(), 1);
    EXPECT_EQ(h.posted.size(), before);
    h.dispatcher.drainAll();
    EXPECT_EQ(h.session.segmentationsInFlight(), 0);
    ASSERT_EQ(h.posted.size(), before + 1);
    EXPECT_GT(subjectShare(*h.session.maskImage(), right), 0.5);
    EXPECT_LT(subjectShare(*h.session.maskImage(), left), 0.05);
}

TEST(PickedSubject, AClickOnEmptyBackgroundLeavesTheMaskAndSaysSo)
{
    ASSERT_TRUE(test::modelIsPresent());
    const Picture two = photo("coco_000000000165.jpg");
    test::SessionHarness h;
    ASSERT_NO_FATAL_FAILURE(blurAutomatically(h, two));
    const cv::Mat before = h.session.maskImage()->pixels().clone();
    const std::size_t composites = h.posted.size();

    LogLines log;
    h.session.selectSubjectAt({ 630, 20 }); // the ceiling above the ribbon
    h.dispatcher.drainAll();
    EXPECT_EQ(h.posted.size(), composites);
    EXPECT_EQ(cv::norm(h.session.maskImage()->pixels(), before, cv::NORM_INF), 0.0);
    const std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("no subject at (630, 20)"), std::string::npos) << log.lines[0];
}

} // namespace
