/*
 * Checks the two conversions ui::toQImage and ui::toPicture on images of a few pixels. Several
 * cases start from numbered(), whose channel values encode the pixel's index, so a swapped
 * channel, a transposed axis or a wrong row stride each gives a value that differs from the
 * expected one. Colour order, gray masks, premultiplied alpha, row padding, scale, copying and the
 * inputs that give an empty result are covered in turn. Each case builds its own data, so the
 * order in which they run does not matter.
 */
#include "ui/ImageBridge.h"

#include <QtTest>

using engine::Picture;

namespace {

// A 3 × 2 picture whose pixels are numbered: pixel i has B = 10i + 1, G = 10i + 2, R = 10i + 3,
// A = 255 (opaque, so premultiplication changes nothing).
cv::Mat numbered()
{
    cv::Mat bgra(2, 3, CV_8UC4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Row-major index: the pixel at x = 2, y = 1 is number 5 and holds B 51, G 52, R 53.
            const int i = y * 3 + x;
            bgra.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uchar>(10 * i + 1),
                static_cast<uchar>(10 * i + 2), static_cast<uchar>(10 * i + 3), 255);
        }
    return bgra;
}

} // namespace

class tst_ImageBridge : public QObject {
    Q_OBJECT

private slots:
    void channelOrderOfEachLayout_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("format");
        QTest::newRow("BGRA") << 4 << static_cast<int>(QImage::Format_ARGB32_Premultiplied);
        QTest::newRow("BGR") << 3 << static_cast<int>(QImage::Format_RGB888);
    }
    void channelOrderOfEachLayout()
    {
        QFETCH(int, channels);
        QFETCH(int, format);
        cv::Mat mat = numbered();
        // The three-channel row uses the same numbers with alpha dropped, so both rows share the
        // expected values below.
        if (channels == 3) {
            cv::Mat bgr(2, 3, CV_8UC3);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) {
                    const cv::Vec4b p = mat.at<cv::Vec4b>(y, x);
                    bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(p[0], p[1], p[2]);
                }
            mat = bgr;
        }
        const QImage image = ui::toQImage(mat);
        QCOMPARE(static_cast<int>(image.format()), format);
        QCOMPARE(image.size(), QSize(3, 2));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const int i = y * 3 + x;
                // qRgb takes red first while the matrix stores blue first: pixel 1 is stored as
                // 11, 12, 13 and expected as qRgb(13, 12, 11). qRgb also sets alpha to 255, so
                // opacity is compared too.
                QCOMPARE(image.pixel(x, y), qRgb(10 * i + 3, 10 * i + 2, 10 * i + 1));
            }
    }

    void grayMask()
    {
        cv::Mat mask = (cv::Mat_<uchar>(2, 2) << 0, 255, 127, 3);
        const QImage image = ui::toQImage(mask);
        QCOMPARE(image.format(), QImage::Format_Grayscale8);
        // QImage::pixel takes x before y, so (1, 0) is the second value of the first row and (0,
        // 1) the first value of the second.
        QCOMPARE(qGray(image.pixel(1, 0)), 255);
        QCOMPARE(qGray(image.pixel(0, 1)), 127);
        QCOMPARE(qGray(image.pixel(1, 1)), 3);
    }

    void alphaStaysPremultiplied()
    {
        // Picture → QImage: premultiplied bytes (B 50, A 128) mean blue ≈ 100 at half alpha.
        cv::Mat bgra(1, 1, CV_8UC4, cv::Scalar(50, 0, 0, 128));
        const QImage image = ui::toQImage(Picture(bgra));
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(image.pixel(0, 0), qRgba(0, 0, 50, 128)); // the stored word, premultiplied
        const QRgb straight = qUnpremultiply(image.pixel(0, 0));
        QCOMPARE(qAlpha(straight), 128);
        // 50 × 255 / 128 is about 99.6, so the tolerance of one absorbs the rounding.
        QVERIFY(qAbs(qBlue(straight) - 100) <= 1);

        // QImage with straight alpha → Picture: the bytes come out premultiplied.
        QImage source(1, 1, QImage::Format_ARGB32);
        source.setPixel(0, 0, qRgba(200, 100, 0, 128));
        const cv::Vec4b p = ui::toPicture(source).pixels().at<cv::Vec4b>(0, 0);
        QCOMPARE(static_cast<int>(p[3]), 128);
        // 200 × 128 / 255 is about 100.4, and for green 100 × 128 / 255 is about 50.2; either way
        // of rounding is accepted.
        QVERIFY(qAbs(p[2] - 100) <= 1); // R
        QVERIFY(qAbs(p[1] - 50) <= 1); // G
        QCOMPARE(static_cast<int>(p[0]), 0); // B
    }

    void rowStrideOnBothSides()
    {
        // A region of a wider matrix: its rows are 8 pixels apart, not 3.
        cv::Mat wide(4, 8, CV_8UC4, cv::Scalar(9, 9, 9, 255));
        numbered().copyTo(wide(cv::Rect(2, 1, 3, 2)));
        const cv::Mat region = wide(cv::Rect(2, 1, 3, 2));
        // Guards the set-up: rows lie 32 bytes apart but hold only 12 bytes of pixels, so a
        // conversion that read the region as one block would pick up the filler value 9.
        QVERIFY(region.step[0] > static_cast<size_t>(3 * 4));
        const QImage image = ui::toQImage(Picture(region));
        QCOMPARE(image.size(), QSize(3, 2));
        QCOMPARE(image.pixel(0, 1), qRgb(33, 32, 31));
        QCOMPARE(image.pixel(2, 1), qRgb(53, 52, 51));

        // A QImage whose rows are padded (3 RGB pixels = 9 bytes, rows of 12).
        QImage padded(3, 2, QImage::Format_RGB888);
        QCOMPARE(padded.bytesPerLine(), 12);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                padded.setPixel(
                    x, y, qRgb(10 * (y * 3 + x) + 3, 10 * (y * 3 + x) + 2, 10 * (y * 3 + x) + 1));
        const cv::Mat back = ui::toPicture(padded).pixels();
        QCOMPARE(back.rows, 2);
        QCOMPARE(back.cols, 3);
        // The infinity norm is the largest difference of any channel, so zero means that every
        // byte agrees, including the alpha of 255 for which the RGB source has no channel.
        QCOMPARE(cv::norm(back, numbered(), cv::NORM_INF), 0.0);
    }

    void roundTripKeepsPixelsAndScaleAndCopies()
    {
        cv::Mat bgra = numbered();
        const Picture picture(bgra, 2.0);
        QImage image = ui::toQImage(picture);
        QCOMPARE(image.devicePixelRatio(), 2.0);
        // At a ratio of 2, the 3 × 2 pixels measure 1.5 × 1.0 in device-independent units.
        QCOMPARE(image.deviceIndependentSize(), QSizeF(1.5, 1.0));
        const Picture back = ui::toPicture(image);
        QCOMPARE(back.scale(), 2.0);
        QCOMPARE(back.orientation(), engine::Orientation::up);
        QCOMPARE(cv::norm(back.pixels(), bgra, cv::NORM_INF), 0.0);
        // Copies: a change on one side is never seen on the other.
        image.setPixel(0, 0, qRgb(0, 0, 0));
        bgra.at<cv::Vec4b>(1, 1) = cv::Vec4b(0, 0, 0, 255);
        // Pixel (0, 0) was blackened in the QImage and pixel (1, 1), number 4, in the source
        // matrix; back must still hold both original values.
        QCOMPARE(back.pixels().at<cv::Vec4b>(0, 0), cv::Vec4b(1, 2, 3, 255));
        QCOMPARE(back.pixels().at<cv::Vec4b>(1, 1), cv::Vec4b(41, 42, 43, 255));
    }

    void whatCannotCrossIsEmpty()
    {
        QVERIFY(ui::toQImage(Picture()).isNull());
        // A 16-bit or a two-channel matrix gives a null image and no exception, so callers can
        // test the result with isNull().
        QVERIFY(ui::toQImage(cv::Mat(2, 2, CV_16UC1, cv::Scalar(1))).isNull());
        QVERIFY(ui::toQImage(cv::Mat(2, 2, CV_8UC2, cv::Scalar(1, 2))).isNull());
        QVERIFY(ui::toPicture(QImage()).empty());
    }
};

// Supplies main(), which runs the private slots. The class is declared in a source file, so its
// moc output has to be included after it.
QTEST_MAIN(tst_ImageBridge)
#include "tst_ImageBridge.moc"
