#include <BinaryData.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
const char* const fileNames[] = {
    "knob-filmstrip.png", "led-limit-off.png", "led-smooth-off.png", "meter-00-off.png", "meter-01-off.png",
    "meter-02-off.png",   "meter-03-off.png",  "meter-04-off.png",   "meter-05-off.png", "meter-06-off.png",
    "meter-07-off.png",   "meter-08-off.png",  "meter-09-off.png",   "meter-10-off.png", "panel.jpg",
    "toggle-limit-down.png", "toggle-smooth-down.png",
};

/** File name to resource name: hyphens go, the dot becomes an underscore. */
juce::String resourceNameOf (const juce::String& fileName)
{
    return fileName.removeCharacters ("-").replaceCharacter ('.', '_');
}

juce::File imageFile (const char* name)
{
    return juce::File (QUORVANE_IMAGE_DIR).getChildFile (name);
}
} // namespace

TEST (BinaryData, TableHoldsEveryImageInFileNameOrder)
{
    ASSERT_EQ (BinaryData::namedResourceListSize, 17);

    for (int i = 0; i < 17; ++i)
    {
        SCOPED_TRACE (fileNames[i]);
        EXPECT_STREQ (BinaryData::originalFilenames[i], fileNames[i]);
        EXPECT_EQ (juce::String (BinaryData::namedResourceList[i]), resourceNameOf (fileNames[i]));

        juce::MemoryBlock fileBytes;
        ASSERT_TRUE (imageFile (fileNames[i]).loadFileAsData (fileBytes));

        int size = -1;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        ASSERT_NE (data, nullptr);
        ASSERT_EQ ((size_t) size, fileBytes.getSize());
        EXPECT_EQ (std::memcmp (data, fileBytes.getData(), fileBytes.getSize()), 0);

        // Two zero bytes follow the data without being counted.
        EXPECT_EQ (data[size], 0);
        EXPECT_EQ (data[size + 1], 0);

        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (BinaryData::namedResourceList[i]), fileNames[i]);
    }
}

TEST (BinaryData, LookupByHashedName)
{
    int panelSize = 0;
    const auto* panel = BinaryData::getNamedResource ("panel_jpg", panelSize);
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ ((unsigned char) panel[0], 0xFF);
    EXPECT_EQ ((unsigned char) panel[1], 0xD8);

    struct Case { const char* name; const char* expected; };
    const Case cases[] = {
        { nullptr, nullptr },
        { "", nullptr },
        { "panel.jpg", nullptr },          // the file name is not a resource name
        { "PANEL_JPG", nullptr },
        { "panel_jpg", panel },
        { "paoFl_jpg", panel },            // same hash as panel_jpg: only the hash is compared
        { "panel_ju\xCC", panel },         // matches only when bytes count as signed (0xCC is -52)
        { "\xE9", nullptr },               // hashes to 0xFFFFFFE9, which names nothing
        { "abc", nullptr },
    };

    for (const auto& c : cases)
    {
        int size = 12345;
        const auto* data = BinaryData::getNamedResource (c.name, size);
        EXPECT_EQ (data, c.expected) << (c.name == nullptr ? "null" : c.name);
        EXPECT_EQ (size, c.expected == nullptr ? 0 : panelSize) << (c.name == nullptr ? "null" : c.name);
    }
}

TEST (BinaryData, OriginalFileNameNeedsTheExactResourceName)
{
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("togglesmoothdown_png"), "toggle-smooth-down.png");
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("paoFl_jpg"), nullptr);
    // JUCE 7.0.5's generated lookup hands a null name straight to strcmp; nothing calls it so.
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("panel.jpg"), nullptr);
}
