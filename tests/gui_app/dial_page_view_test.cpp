// The dial page with the mouse: keypad, the long press of 0, redial, call
// and backspace, the volume sliders and the three toggles.
#include "gui_app/view_fixture.h"

#include "gui/views/call_widgets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using settings::CallRecord;
using settings::Direction;
using test::signed_in;
using test::ViewFixture;
using testing::ElementsAre;
using testing::IsEmpty;
using ua::RegState;
using ua::UaEvent;

// The page in a 300 x 540 window: the central area runs from (12, 40) to
// (288, 490); the dial field (36), the preview (14), the keypad (175), the
// call row (50), the sliders (24 + 6 + 24) and the toggles (24) follow one
// another with 6 between items and the page's extra spaces.
constexpr float kKeypadTop = 104;
// The 276 points from 12 to 288 hold three keys and two gaps of 5, so a key is about 88.7 wide;
// four rows of 40 with three gaps of 5 make the keypad's 175.
constexpr float kKeyWidth = (276.0f - 10) / 3;
const ImVec2 kRedial(150 - 82, 318);
const ImVec2 kCall(150, 318);
const ImVec2 kBack(150 + 82, 318);
const ImVec2 kSpeakerIcon(24, 365);
const ImVec2 kMicIcon(24, 395);
// The track is 238 points long and stands for volumes from 0 to 1.5, so 100 % lies at 44 + 238 /
// 1.5, about x = 202.7.
constexpr float kTrackLeft = 44, kTrackRight = 282;
// Three toggles share 276 points with gaps of 6: (276 - 12) / 3 = 88 wide, which puts the centres
// 94 apart at 56, 150 and 244.
const ImVec2 kDnd(56, 431);
const ImVec2 kAutoAnswer(150, 431);
const ImVec2 kRecord(244, 431);
const ImRect kNoticeRow(ImVec2(12, 453), ImVec2(288, 467));

// Takes the key's centre from the layout function in call_widgets.h; top, width and the height of
// 40 must match what the page draws, or clicks land on a neighbour.
ImVec2 key(int index) { return keypad_key_rect(12, 288, kKeypadTop, kKeyWidth, 40, index).GetCenter(); }
// Indices count from 0 along the rows, so 7 is at 6, and the bottom row ends with 0 at 10 and # at
// 11.
constexpr int kSeven = 6, kFive = 4, kZero = 10;

// Starts signed in but not registered; a test that needs to dial calls registered() itself.
class DialPageView : public ::testing::Test {
 protected:
  DialPageView() : v(test::Given{signed_in(), {}, "secret"}) {
    EXPECT_EQ(v.app().page, Page::Dial);
    // Whatever start-up sent or played is dropped here, so the exact lists in the tests hold just
    // what their own clicks caused.
    v.fx().commands();
    v.fx().call_tones().clear();
  }
  ViewFixture v;
};

// The tone summary accumulates: after two more keys with sounds off it still holds the first "Dtmf
// 5", while the text has grown to "55#".
TEST_F(DialPageView, KeysAppendTheirLabelAndPlayTheirToneWhenSoundsAreOn) {
  v.click(key(kFive));
  EXPECT_EQ(v.app().dial_text, "5");
  EXPECT_THAT(v.fx().call_tones().summary(), ElementsAre("Dtmf 5"));
  v.app().settings.sounds = false;
  v.click(key(kFive));
  v.click(key(11));
  EXPECT_EQ(v.app().dial_text, "55#");
  EXPECT_THAT(v.fx().call_tones().summary(), ElementsAre("Dtmf 5"));
}

// A refused key is silent as well as without effect. The zero key is not held to the limit and
// takes the text to 65 bytes.
TEST_F(DialPageView, AtSixtyFourBytesOnlyTheZeroKeyAppends) {
  v.app().dial_text = std::string(64, '1');
  v.click(key(kSeven));
  EXPECT_EQ(v.app().dial_text.size(), 64u);
  EXPECT_THAT(v.fx().call_tones().summary(), IsEmpty());
  v.click(key(kZero));
  EXPECT_EQ(v.app().dial_text, std::string(64, '1') + "0");
}

// The zero key decides late: a short press types on release, a long one types + while still held.
// 300 ms counts as short and 500 ms as long, so the clock is advanced by hand to either side of
// the threshold.
TEST_F(DialPageView, ZeroTypesZeroOnAShortPressAndPlusOnALongOne) {
  v.press(key(kZero));
  EXPECT_TRUE(v.ui().repaint_at());  // frames go on while the pointer rests
  v.fx().advance(300ms);
  v.frame();
  EXPECT_EQ(v.app().dial_text, "");
  v.release();
  EXPECT_EQ(v.app().dial_text, "0");
  EXPECT_THAT(v.fx().call_tones().summary(), ElementsAre("Dtmf 0"));

  v.press(key(kZero));
  v.fx().advance(500ms);
  v.frame();
  // The + arrives without a tone, so the summary below still has the single "Dtmf 0" of the short
  // press.
  EXPECT_EQ(v.app().dial_text, "0+");
  v.fx().advance(500ms);
  v.frame();
  v.release();
  EXPECT_EQ(v.app().dial_text, "0+");  // once, and nothing on release
  EXPECT_THAT(v.fx().call_tones().summary(), ElementsAre("Dtmf 0"));

  // Leaving the key before release cancels the press, and zero_down_at must be cleared too, or a
  // later frame could take the old press for a long one.
  v.press(key(kZero));
  v.drag_to(key(kFive));
  v.release();
  EXPECT_EQ(v.app().dial_text, "0+");  // released off the key
  EXPECT_FALSE(v.app().zero_down_at);
}

// History runs newest first, so the first outgoing record from the front wins: 200, not 201. With
// only missed and incoming records the click sends nothing. The host matches the account's server
// whatever its case, which shortens the address to 200.
TEST_F(DialPageView, RedialCallsTheNewestOutgoingNumber) {
  v.fx().registered();
  v.app().history = {CallRecord{Direction::Missed, "sip:300@pbx.example.com", std::nullopt, 1, std::nullopt},
                     CallRecord{Direction::Incoming, "sip:301@pbx.example.com", std::nullopt, 1, 4}};
  v.click(kRedial);
  EXPECT_THAT(v.fx().command_summary(), IsEmpty());
  v.app().history.push_back(CallRecord{Direction::Outgoing, "sip:200@PBX.example.com", std::nullopt, 1, 20});
  v.app().history.push_back(CallRecord{Direction::Outgoing, "sip:201@pbx.example.com", std::nullopt, 1, 20});
  v.click(kRedial);
  EXPECT_EQ(v.app().dial_text, "200");
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("Dial 200"));
}

// The dial text must stay empty too: the check for registration comes before the number is filled
// in.
TEST_F(DialPageView, RedialDoesNothingUnregistered) {
  v.app().history = {CallRecord{Direction::Outgoing, "sip:200@pbx.example.com", std::nullopt, 1, 20}};
  v.click(kRedial);
  EXPECT_EQ(v.app().dial_text, "");
  EXPECT_THAT(v.fx().command_summary(), IsEmpty());
}

// The last click finds the text already empty and must leave it so.
TEST_F(DialPageView, BackspaceTakesOneCharacterAndTheSecondaryClickAll) {
  v.app().dial_text = "1234";
  v.click(kBack);
  EXPECT_EQ(v.app().dial_text, "123");
  v.click(kBack, ImGuiMouseButton_Right);
  EXPECT_EQ(v.app().dial_text, "");
  v.click(kBack);
  EXPECT_EQ(v.app().dial_text, "");
}

// Four clicks must send nothing: before registration, while registering, after a failure, and
// registered with blank text. The single empty check after them covers all four. The last click
// shows that the spaces around a number are trimmed.
TEST_F(DialPageView, TheCallButtonDialsOnceOnlyWhenItCan) {
  v.app().dial_text = "201";
  v.click(kCall);  // not registered yet
  v.fx().ua(UaEvent{UaEvent::Registration{RegState{RegState::Registering{}}}});
  v.click(kCall);
  v.fx().ua(UaEvent{UaEvent::Registration{RegState{RegState::Failed{"408 Request Timeout"}}}});
  v.click(kCall);
  // A 46-point square around kCall: the button is drawn in a faded success colour while it cannot
  // dial.
  EXPECT_TRUE(test::drawn_in(ImRect(ImVec2(127, 295), ImVec2(173, 341)), v.palette().success.faded(0.35f).im()));
  v.fx().registered();
  v.app().dial_text = "   ";
  v.click(kCall);
  EXPECT_THAT(v.fx().command_summary(), IsEmpty());
  v.app().dial_text = " 201 ";
  v.click(kCall);
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("Dial 201"));
}

// A failed registration fills the row without any dial. Once registered, a notice that answers no
// pending dial stays hidden, unlike the refused dial in dial_notice_view_test.cpp.
TEST_F(DialPageView, TheNoticeShowsWhileNotRegistered) {
  v.fx().ua(UaEvent{UaEvent::Registration{RegState{RegState::Failed{"403 Forbidden"}}}});
  v.frame();
  EXPECT_TRUE(test::drawn_in(kNoticeRow, v.palette().danger.im()));
  v.fx().registered();
  v.fx().event(GuiEvent{GuiEvent::Notice{"Not registered"}});  // a notice, but registered
  v.frame();
  EXPECT_FALSE(test::drawn_in(kNoticeRow, v.palette().danger.im()));
}

// Do not disturb is clicked twice to see both commands. Recording changes its setting but sends no
// command, hence three entries for four clicks.
TEST_F(DialPageView, TogglesChangeTheSettingsAndTellTheUserAgent) {
  v.click(kDnd);
  v.click(kDnd);
  v.click(kAutoAnswer);
  v.click(kRecord);
  EXPECT_FALSE(v.app().settings.dnd);
  EXPECT_TRUE(v.app().settings.auto_answer);
  EXPECT_TRUE(v.app().settings.record_calls);
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("Dnd on", "Dnd off", "AutoAnswer on"));
}

// Speaker state lives twice, in the App and in the atomic controls the media reads, and a click
// must change both. Without a call the microphone click changes nothing.
TEST_F(DialPageView, TheSpeakerIconWorksAnywhereAndTheMicrophoneIconOnlyInACall) {
  v.click(kMicIcon);
  EXPECT_FALSE(v.app().muted);
  EXPECT_THAT(v.fx().command_summary(), IsEmpty());
  v.click(kSpeakerIcon);
  EXPECT_TRUE(v.app().speaker_off);
  EXPECT_TRUE(v.app().controls->speaker_off.load());
  v.click(kSpeakerIcon);
  EXPECT_FALSE(v.app().controls->speaker_off.load());
}

TEST_F(DialPageView, DraggingASliderSetsItsVolumeAndTheGainFollows) {
  v.press(ImVec2(150, 365));
  v.drag_to(ImVec2(kTrackRight + 30, 365));
  v.release();
  EXPECT_FLOAT_EQ(v.app().settings.speaker_volume, 1.5f);
  EXPECT_FLOAT_EQ(v.app().controls->speaker_volume.load(), 1.5f);
  v.press(ImVec2(150, 395));
  v.drag_to(ImVec2(kTrackLeft - 30, 395));
  v.release();
  EXPECT_FLOAT_EQ(v.app().settings.mic_volume, 0.0f);
  EXPECT_FLOAT_EQ(v.app().controls->mic_volume.load(), 0.0f);
  // A click sets the value where it lands: the 100 % mark two thirds along.
  v.click(ImVec2(kTrackLeft + (kTrackRight - kTrackLeft) / 1.5f, 395));
  EXPECT_FLOAT_EQ(v.app().settings.mic_volume, 1.0f);
  // A stored value beyond the range reaches the media clamped.
  v.app().settings.speaker_volume = 2.0f;
  v.frame();
  EXPECT_FLOAT_EQ(v.app().controls->speaker_volume.load(), 1.5f);
  // The limit applies to the copy made for the media; drawing a frame does not rewrite the stored
  // setting.
  EXPECT_FLOAT_EQ(v.app().settings.speaker_volume, 2.0f);
}

}  // namespace
}  // namespace zp::gui::app
