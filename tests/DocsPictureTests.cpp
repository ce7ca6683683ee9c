/*
 * Checks that the committed editor picture in the docs still matches what the editor draws. It
 * uses a tolerant pixel comparison: a pixel counts as different only when one of its channels
 * moves by more than a slack. Two pictures match only when both are valid, they are the same size
 * and few enough pixels differ. The first test runs hand-made edits on the committed picture to
 * show the comparison passes small drift and catches real changes. The second test runs the
 * screenshot tool into a temporary folder and compares its output with the committed file.
 */
#include "TestUtilities.h"

// docs/editor.png, the README's picture of the editor, against what the screenshot tool renders now:
// a changed layout, colour or text makes it stale, and `make docs-images` renders it again.

using namespace testing_utils;

namespace
{
    // Anti-aliased edges may come out a few levels apart between builds; a changed colour, a moved
    // control or a different digit changes many pixels by far more.
    constexpr int channelSlack = 48;
    // Sixteen pixels over the slack still match; a seventeenth makes the pictures differ.
    constexpr int allowedStrayPixels = 16;

    // differingPixels stays 0 whenever sameSize is false, because compare returns before counting,
    // so matches() must test sameSize rather than trust the count alone.
    struct PictureDifference
    {
        bool sameSize = false;
        int differingPixels = 0;

        bool matches() const { return sameSize && differingPixels <= allowedStrayPixels; }
    };

    PictureDifference compare (const juce::Image& expected, const juce::Image& actual)
    {
        PictureDifference difference;
        // An invalid image on either side, such as a file that failed to load, counts as a size
        // mismatch, so a missing picture never matches.
        difference.sameSize = expected.isValid() && actual.isValid() && expected.getBounds() == actual.getBounds();

        if (! difference.sameSize)
            return difference;

        for (int y = 0; y < expected.getHeight(); ++y)
        {
            for (int x = 0; x < expected.getWidth(); ++x)
            {
                const auto a = expected.getPixelAt (x, y);
                const auto b = actual.getPixelAt (x, y);

                // A pixel differs when any single channel, alpha included, is more than
                // channelSlack apart. A gap of exactly 48 still counts as equal, and gaps are not
                // summed across channels.
                if (std::abs (a.getRed() - b.getRed()) > channelSlack || std::abs (a.getGreen() - b.getGreen()) > channelSlack
                    || std::abs (a.getBlue() - b.getBlue()) > channelSlack || std::abs (a.getAlpha() - b.getAlpha()) > channelSlack)
                    ++difference.differingPixels;
            }
        }

        return difference;
    }

    // The path is built at compile time by joining string literals onto a directory macro that the
    // build supplies.
    const juce::File committedEditorPicture { QUELMIRA_DOCS_DIR "/editor.png" };
}

TEST (DocsPicture, ComparisonToleratesAntiAliasingOnlyAndSeesRealChanges)
{
    const auto committed = juce::ImageFileFormat::loadFrom (committedEditorPicture);
    ASSERT_TRUE (committed.isValid()) << committedEditorPicture.getFullPathName();

    struct Case
    {
        const char* change;
        std::function<juce::Image (const juce::Image&)> apply;
        bool matches;
    };

    const auto edited = [] (const juce::Image& source, std::function<void (juce::Image&)> edit)
    {
        // juce::Image copies share their pixel data, so without createCopy each edit would also
        // change the committed picture used by the later cases.
        auto copy = source.createCopy();
        edit (copy);
        return copy;
    };

    const std::vector<Case> cases {
        { "none", [] (const juce::Image& i) { return i.createCopy(); }, true },
        { "every pixel a little lighter (edges drawn slightly differently)",
          [&] (const juce::Image& i) { return edited (i, [] (juce::Image& c) {
              for (int y = 0; y < c.getHeight(); ++y)
                  for (int x = 0; x < c.getWidth(); ++x)
                  {
                      const auto p = c.getPixelAt (x, y);
                      // Red rises by exactly channelSlack and green by half of it, clamped at 255,
                      // so every pixel sits at the edge of tolerance yet still matches. For
                      // example, red 200 becomes 248, a gap of 48, which is not above the slack.
                      c.setPixelAt (x, y, juce::Colour ((juce::uint8) juce::jmin (255, p.getRed() + channelSlack),
                                                        (juce::uint8) juce::jmin (255, p.getGreen() + channelSlack / 2),
                                                        p.getBlue(), p.getAlpha()));
                  }
          }); }, true },
        { "a few stray pixels",
          [&] (const juce::Image& i) { return edited (i, [] (juce::Image& c) {
              // Up to sixteen magenta pixels on a diagonal stride, the last at (472, 356). That is
              // at most allowedStrayPixels changed pixels, the most that still match.
              for (int n = 0; n < allowedStrayPixels; ++n)
                  c.setPixelAt (7 + n * 31, 11 + n * 23, juce::Colours::magenta);
          }); }, true },
        { "a digit's worth of text changed (6 x 9 pixels inverted)",
          [&] (const juce::Image& i) { return edited (i, [] (juce::Image& c) {
              // A 6 x 9 block is 54 pixels, far over the 16 allowed. Inverting moves a channel of
              // value v by |255 - 2v|, so only pixels whose channels all lie between 104 and 151
              // would stay within the slack.
              for (int y = 200; y < 209; ++y)
                  for (int x = 300; x < 306; ++x)
                  {
                      const auto p = c.getPixelAt (x, y);
                      c.setPixelAt (x, y, juce::Colour ((juce::uint8) (255 - p.getRed()), (juce::uint8) (255 - p.getGreen()),
                                                        (juce::uint8) (255 - p.getBlue()), p.getAlpha()));
                  }
          }); }, false },
        { "the whole picture a different colour",
          [&] (const juce::Image& i) { return edited (i, [] (juce::Image& c) { c.clear (c.getBounds(), juce::Colours::darkred); }); },
          false },
        { "one pixel narrower",
          [] (const juce::Image& i) { return i.getClippedImage (i.getBounds().withTrimmedRight (1)).createCopy(); }, false },
        { "no picture", [] (const juce::Image&) { return juce::Image(); }, false },
    };

    for (const auto& c : cases)
    {
        const auto difference = compare (committed, c.apply (committed));
        EXPECT_EQ (difference.matches(), c.matches) << c.change << ": " << difference.differingPixels << " pixels differ";
    }
}

TEST (DocsPicture, EditorPngIsWhatTheScreenshotToolRenders)
{
    if (QUELMIRA_SANITIZED_BUILD)
        GTEST_SKIP() << "the README's picture is the release build's; this build's compiler may anti-alias differently";

    // The guard deletes the folder on every exit, including the early return of a failed ASSERT.
    const auto folder = uniqueTempFile ("screenshots");
    const juce::ScopeGuard removeFolder { [&] { folder.deleteRecursively(); } };

    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { QUELMIRA_SCREENSHOT_TOOL, folder.getFullPathName() }));
    // The tool's captured output is attached to the failures below, so a broken run shows its own
    // messages.
    const auto output = tool.readAllProcessOutput();
    // The tool gets at most 60000 ms, one minute, to finish.
    ASSERT_TRUE (tool.waitForProcessToFinish (60000));
    ASSERT_EQ (tool.getExitCode(), 0u) << output;

    // Only editor-adjusted.png is compared. Each image's validity is asserted on its own, so a
    // missing file is reported as missing rather than as a size mismatch.
    const auto fresh = juce::ImageFileFormat::loadFrom (folder.getChildFile ("editor-adjusted.png"));
    const auto committed = juce::ImageFileFormat::loadFrom (committedEditorPicture);
    ASSERT_TRUE (fresh.isValid()) << output;
    ASSERT_TRUE (committed.isValid()) << committedEditorPicture.getFullPathName();

    const auto difference = compare (committed, fresh);
    EXPECT_TRUE (difference.matches())
        << "docs/editor.png (" << committed.getWidth() << " x " << committed.getHeight() << ") is not what the editor draws now ("
        << fresh.getWidth() << " x " << fresh.getHeight() << ", " << difference.differingPixels
        << " pixels differ); run 'make docs-images' and commit the pictures";
}
