/*
 * Tests the UI theme: where system fonts are looked up, which families are chosen, how
 * install_fonts fills the ImGui font atlas from system, desktop and built-in fonts, and the style
 * and button values the theme hands to ImGui and the gui layer. FontsFolder points WINDIR at a
 * temporary folder and writes a fontconfig file naming only a temporary desktop folder, so each
 * test decides exactly which font files exist; the DejaVu Sans file is copied under whatever names
 * a test needs. Font tests tell a proportional face from the fixed-width default by comparing the
 * advance of 'i' and 'W'.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <imgui.h>

#include "gui/theme_fonts.h"
#include "gui/widgets.h"
#include "platform/platform.h"
#include "ui_theme.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Tests copy this file under other names, so it must exist at this path.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";  // fonts-dejavu-core

// Used only as the heavier desktop face for the semibold checks.
const fs::path kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// A WINDIR whose Fonts folder holds DejaVu Sans under the names the theme looks for, and a
// fontconfig whose desktop has no fonts unless a test gives it some.
class FontsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps parallel test processes apart.
        root_ = fs::temp_directory_path() / fmt::format("qm_fonts_{}", ::getpid());
        fs::create_directories(root_ / "Fonts");
        platform::process().set_env("WINDIR", root_.string());
        // Starts with an empty desktop folder, so fontconfig finds no fonts unless a test adds
        // some.
        desktop_fonts({});
    }
    void TearDown() override { fs::remove_all(root_); }
    // Copies DejaVu Sans into the Fonts folder under the given file name.
    void provide(const char* file) { fs::copy_file(kDejaVu, root_ / "Fonts" / file); }
    // The only fonts fontconfig knows of; set before the first window asks for them.
    void desktop_fonts(const std::vector<fs::path>& files) {
        fs::create_directories(root_ / "desktop");
        for (const auto& file : files) fs::copy_file(file, root_ / "desktop" / file.filename());
        // The cache directory also lives under root_, so TearDown removes it with everything else;
        // setenv overwrites any earlier value.
        std::ofstream(root_ / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << (root_ / "desktop").string()
                                            << "</dir><cachedir>" << (root_ / "cache").string()
                                            << "</cachedir></fontconfig>\n";
        ::setenv("FONTCONFIG_FILE", (root_ / "fonts.conf").c_str(), 1);
    }

    fs::path root_;
};

// Dereferences both glyph lookups, so the font must contain 'i' and 'W'; equal advances mean a
// fixed-width face.
bool proportional(ImFont* font) {
    return font->FindGlyphNoFallback('i')->AdvanceX != font->FindGlyphNoFallback('W')->AdvanceX;
}

TEST(UiTheme, FontsFolderFollowsWindirAndDefaultsToCWindows) {
    platform::process().unset_env("WINDIR");
    // With WINDIR unset the folder falls back to C:\Windows\Fonts.
    EXPECT_EQ(system_fonts_folder(), fs::path("C:\\Windows") / "Fonts");
    platform::process().set_env("WINDIR", "/w");
    EXPECT_EQ(system_fonts_folder(), fs::path("/w/Fonts"));
}

TEST(UiTheme, ProportionalFamilyForEachFontCase) {
    struct Case {
        bool variable, segoe;
        std::vector<std::string> family;
    };
    for (const auto& c : {Case{false, false, {"default"}}, Case{false, true, {"default", "segoe_ui"}},
                          Case{true, false, {"segoe_ui_variable", "default"}},
                          Case{true, true, {"segoe_ui_variable", "default", "segoe_ui"}}}) {
        // The variable face comes first when present, then the default, then plain Segoe UI as a
        // fallback.
        EXPECT_EQ(proportional_family(c.variable, c.segoe), c.family) << c.variable << c.segoe;
    }
}

// Only the two known names map to files: a file named Arial is ignored because the name is
// unknown, and a known name whose file is missing gives nothing; a loaded font is the whole file.
TEST_F(FontsFolder, LoadSystemFontReadsOnlyTheTwoKnownFiles) {
    provide("segoeui.ttf");
    fs::copy_file(kDejaVu, root_ / "Fonts" / "Arial");
    auto segoe = load_system_font("Segoe UI");
    ASSERT_TRUE(segoe.has_value());
    EXPECT_EQ(segoe->size(), fs::file_size(kDejaVu));
    EXPECT_FALSE(load_system_font("Segoe UI Variable").has_value()) << "missing file";
    EXPECT_FALSE(load_system_font("Arial").has_value()) << "unknown name";
}

TEST_F(FontsFolder, WithoutSystemFontsTheDefaultFontGetsDrawnPunctuation) {
    gui::Context context;
    install_fonts(context);
    context.make_current();
    ImGuiIO& io = ImGui::GetIO();
    // One atlas font per entry of gui::kFontSizes, with the 14 px one as the default.
    ASSERT_EQ(io.Fonts->Fonts.Size, static_cast<int>(std::size(gui::kFontSizes)));
    ASSERT_NE(io.FontDefault, nullptr);
    EXPECT_EQ(io.FontDefault->FontSize, 14);
    EXPECT_FALSE(proportional(io.FontDefault));
    // These punctuation code points must have glyphs in the default font even when no system font
    // exists.
    for (ImWchar c : {ImWchar(0x2013), ImWchar(0x2014), ImWchar(0x2022), ImWchar(0x2026), ImWchar(0x201C)}) {
        EXPECT_NE(io.FontDefault->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
    // Text roles map to sizes: small 12, body and button 14, heading 18.
    EXPECT_EQ(context.text_sizes.small, 12);
    EXPECT_EQ(context.text_sizes.body, 14);
    EXPECT_EQ(context.text_sizes.button, 14);
    EXPECT_EQ(context.text_sizes.heading, 18);
}

TEST_F(FontsFolder, SegoeUiAloneOnlyFillsWhatTheDefaultFontLacks) {
    provide("segoeui.ttf");
    gui::Context context;
    install_fonts(context);
    context.make_current();
    ImFont* body = ImGui::GetIO().FontDefault;
    // Plain Segoe UI is added only as a fallback, so the default font still decides the look.
    EXPECT_FALSE(proportional(body)) << "the default font comes first";
    const ImFontGlyph* dash = body->FindGlyphNoFallback(0x2014);
    ASSERT_NE(dash, nullptr);
    EXPECT_NE(body->FindGlyphNoFallback(0x2030), nullptr) << "per mille only exists in the fallback font";
}

// With the variable face present, it becomes the default font, so the default turns proportional.
TEST_F(FontsFolder, SegoeUiVariableComesFirst) {
    provide("SegUIVar.ttf");
    provide("segoeui.ttf");
    gui::Context context;
    install_fonts(context);
    context.make_current();
    EXPECT_TRUE(proportional(ImGui::GetIO().FontDefault));
    EXPECT_NE(ImGui::GetIO().FontDefault->FindGlyphNoFallback(0x2014), nullptr);
}

TEST_F(FontsFolder, DesktopSansStandsInForTheThemeFonts) {
    desktop_fonts({kDejaVu, kDejaVuBold});
    gui::Context context;
    install_fonts(context);
    context.make_current();
    ImFont* body = ImGui::GetIO().FontDefault;
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(proportional(body));
    // Both font_for_size(14) and FontDefault give the regular desktop face, not the bold one.
    EXPECT_EQ(gui::font_for_size(14), body) << "size lookups meet the regular face first";
    ImFont* semibold = gui::semibold_font_for_size(14);
    ASSERT_NE(semibold, nullptr);
    EXPECT_NE(semibold, body);
    // The semibold face is the bold desktop file, which has a wider 'W' than the regular one.
    EXPECT_GT(semibold->FindGlyphNoFallback('W')->AdvanceX, body->FindGlyphNoFallback('W')->AdvanceX);
}

TEST_F(FontsFolder, DesktopWithoutAHeavierFaceHasNoSemibold) {
    desktop_fonts({kDejaVu});
    gui::Context context;
    install_fonts(context);
    context.make_current();
    EXPECT_TRUE(proportional(ImGui::GetIO().FontDefault));
    // With only a regular face on the desktop, there is no semibold font at size 14.
    EXPECT_EQ(gui::semibold_font_for_size(14), nullptr);
}

TEST_F(FontsFolder, DamagedFontFilesAreLeftOut) {
    // Reads the whole DejaVu file into memory so a shortened copy can be written.
    std::vector<char> bytes(fs::file_size(kDejaVu));
    std::ifstream(kDejaVu, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(bytes.size() / 3);  // every table record still there, the tables cut off
    for (const char* file : {"SegUIVar.ttf", "segoeui.ttf"})
        std::ofstream(root_ / "Fonts" / file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_FALSE(load_system_font("Segoe UI").has_value());
    gui::Context context;
    install_fonts(context);
    context.make_current();
    // Both damaged system files are refused, so the fixed-width default font is used alone.
    EXPECT_FALSE(proportional(ImGui::GetIO().FontDefault)) << "the default font alone";
}

TEST_F(FontsFolder, NoFolderRelativeToTheWorkingDirectory) {
    platform::process().unset_env("WINDIR");
    fs::path here = fs::current_path();
    // With WINDIR unset the fallback folder name C:\Windows is not absolute on this platform, so a
    // folder with that name under the working directory must never be used.
    fs::create_directories(root_ / "C:\\Windows" / "Fonts");
    fs::copy_file(kDejaVu, root_ / "C:\\Windows" / "Fonts" / "segoeui.ttf");
    fs::current_path(root_);
    EXPECT_FALSE(load_system_font("Segoe UI").has_value());
    // Restores the working directory so later tests are not affected.
    fs::current_path(here);
}

TEST(UiTheme, StyleValuesImGuiCarries) {
    gui::Context context;
    context.make_current();
    gui::apply_style(build_theme_style());
    const ImGuiStyle& s = ImGui::GetStyle();
    // Converts an ImGui colour slot back to gui::Colour so it can be compared with the theme's
    // colours.
    auto colour = [&](ImGuiCol slot) { return gui::from_vec4(s.Colors[slot]); };
    EXPECT_EQ(colour(ImGuiCol_Text), colours::text);
    EXPECT_EQ(colour(ImGuiCol_WindowBg), colours::surface);
    EXPECT_EQ(colour(ImGuiCol_ChildBg), colours::surface);
    EXPECT_EQ(colour(ImGuiCol_Border), colours::border);
    EXPECT_EQ(s.WindowBorderSize, 1);
    EXPECT_EQ(colour(ImGuiCol_FrameBg), colours::white);
    EXPECT_EQ(colour(ImGuiCol_FrameBgHovered), colours::accent.with_alpha(25));
    EXPECT_EQ(colour(ImGuiCol_FrameBgActive), colours::accent.with_alpha(51));
    EXPECT_EQ(s.FrameRounding, 12);
    EXPECT_EQ(s.ChildRounding, 16);
    // Plain buttons keep ImGui's light fill.
    ImGuiStyle light;
    // Builds ImGui's own light style to compare the button fill with it.
    ImGui::StyleColorsLight(&light);
    EXPECT_EQ(colour(ImGuiCol_Button), gui::from_vec4(light.Colors[ImGuiCol_Button]));

    // The 30 % accent blends over white as the premultiplied linear colour does (17, 54, 137, 77).
    gui::Colour selection = colour(ImGuiCol_TextSelectedBg);
    // 77 of 255 is the 30 % alpha.
    EXPECT_EQ(selection.a, 77);
    // Blends one channel over white; with a = 77/255 ≈ 0.302 the expected red is 17 + 255 × 0.698
    // ≈ 195 and green 54 + 178 ≈ 232, within 1.5.
    auto over_white = [&](std::uint8_t c) { return c * selection.a / 255.0 + 255 * (1 - selection.a / 255.0); };
    EXPECT_NEAR(over_white(selection.r), 17 + 255 * (1 - 77 / 255.0), 1.5);
    EXPECT_NEAR(over_white(selection.g), 54 + 255 * (1 - 77 / 255.0), 1.5);

    // Values the gui layer keeps besides ImGui's own style, such as hyperlink colour, border
    // strokes per widget state and window shadow.
    const gui::Style& ours = gui::current_style();
    EXPECT_EQ(ours.hyperlink, colours::accent);
    EXPECT_EQ(ours.inactive.border, (gui::Stroke{1, colours::field_border}));
    EXPECT_EQ(ours.hovered.border, (gui::Stroke{1, colours::accent}));
    EXPECT_EQ(ours.noninteractive.border, (gui::Stroke{1, colours::border}));
    EXPECT_EQ(ours.window_shadow.colour, (gui::Colour{0, 0, 0, 40}));
}

TEST(UiTheme, ButtonLooks) {
    // An unselected tab has slate text, a 1 px border in the border colour and 8 px rounding; a
    // selected tab switches text and border to the accent.
    auto tab = tab_label("Local", false);
    EXPECT_EQ(tab.label, "Local");
    EXPECT_EQ(tab.text_colour, colours::slate);
    EXPECT_EQ(tab.border, (gui::Stroke{1, colours::border}));
    EXPECT_EQ(tab.rounding, 8);
    auto selected = tab_label("Local", true);
    EXPECT_EQ(selected.text_colour, colours::accent);
    EXPECT_EQ(selected.border, (gui::Stroke{1, colours::accent}));

    auto cancel = cancel_button();
    EXPECT_EQ(cancel.label, "Cancel");
    EXPECT_EQ(cancel.text_size, 14);
    // Cancel leaves fill and border unset, so the current style's own values are drawn.
    EXPECT_FALSE(cancel.fill.has_value()) << "the style's own fill";
    EXPECT_FALSE(cancel.border.has_value()) << "the style's own border";

    auto primary = primary_button("Save");
    // The primary button has 16 px white text on an accent fill, no border width and a minimum
    // size of 48 by 40.
    EXPECT_EQ(primary.text_size, 16);
    EXPECT_EQ(primary.text_colour, colours::white);
    EXPECT_EQ(primary.fill, colours::accent);
    EXPECT_EQ(primary.border->width, 0);
    EXPECT_EQ(primary.min_size.x, 48);
    EXPECT_EQ(primary.min_size.y, 40);
    EXPECT_EQ(danger_button("Delete").border, (gui::Stroke{1, colours::danger}));
    EXPECT_EQ(outline_button("Export").text_colour, colours::accent);
    // The outline button has a fully transparent fill and accent text.
    EXPECT_EQ(outline_button("Export").fill, (gui::Colour{0, 0, 0, 0}));
}

}  // namespace
}  // namespace qm
