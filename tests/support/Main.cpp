// The main of the test programs that run OpenCV: GoogleTest's, except under ThreadSanitizer.
// OpenCV runs its loops on TBB, whose synchronisation ThreadSanitizer cannot see, so every stripe
// of every loop would look like a race; there they run on the calling thread, and the threads
// left to check are our own.

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#if defined(__SANITIZE_THREAD__)
#define MISTLENS_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MISTLENS_THREAD_SANITIZER 1
#endif
#endif

int main(int argc, char** argv)
{
#ifdef MISTLENS_THREAD_SANITIZER
    cv::setNumThreads(0);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
