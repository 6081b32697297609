// The in-call panel and the incoming-call screen with the mouse: the call's
// controls, keypad, transfer bar, recording, the waiting-call row and the
// hang-up button.
#include "gui_app/view_fixture.h"

#include "gui/views/call_widgets.h"

#include <GLFW/glfw3.h>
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
using ua::CallState;
using ua::UaEvent;

// A call in a 300 x 540 window: the central area runs from (12, 40) to
// (288, 534), its middle at x 150.
constexpr float kTop = 40, kBottom = 534;
// The buttons stand in three columns, 84 apart and centred on x 150, and in two rows. These are
// points inside the buttons, so a change to the panel's layout has to be followed here.
const ImVec2 kMute(66, kTop + 126), kKeypad(150, kTop + 126), kHold(234, kTop + 126);
const ImVec2 kTransfer(66, kTop + 200), kRecord(150, kTop + 200), kSpeaker(234, kTop + 200);
const ImVec2 kHangUp(150, kBottom - 30);
// The waiting row shares its place with kFourthLine below, which runs from 76 to 92 under the top;
// the clicks at 87 fall inside it. The held line and the transfer status are drawn in the same
// strip.
const ImVec2 kAnswerWaiting(195, kTop + 87), kRejectWaiting(256, kTop + 87);
const ImRect kStatusLine(ImVec2(12, kTop + 56), ImVec2(288, kTop + 72));
const ImRect kFourthLine(ImVec2(12, kTop + 76), ImVec2(288, kTop + 92));
const ImRect kRecordingIndicator(ImVec2(238, kTop + 2), ImVec2(288, kTop + 14));
// The transfer bar: caption, field (34) and the two buttons below it.
const ImVec2 kTransferField(100, kTop + 104 + 11 + 6 + 17);
// The sum follows the bar from top to bottom and ends at the middle of the buttons, y 225; the two
// stand 71 to either side of x 150. The next two constants use kCancel, so it has to be defined
// before them: constants of one file are initialised in order.
const ImVec2 kCancel(79, kTop + 104 + 11 + 6 + 34 + 6 + 8 + 16), kTransferGo(221, kCancel.y);
const ImRect kTransferGoRect(ImVec2(154, kCancel.y - 16), ImVec2(288, kCancel.y + 16));
// The sliders end above the hang-up button: the microphone row's middle.
constexpr float kMicRow = kBottom - 30 - 25 - 6 - 12;

class CallPanelView : public ::testing::Test {
 protected:
  // Brings the panel up through the same events a real call sends, then draws one frame and drops
  // the commands and tones so far. The call was dialled as "201" but connects with a full address,
  // and its record keeps the "201".
  CallPanelView() : v(test::Given{signed_in(), {}, "secret"}) {
    v.fx().registered();
    v.fx().call(CallState{CallState::Dialing{"201"}});
    v.fx().call(CallState{CallState::Connected{"sip:201@pbx.example.com"}});
    v.frame();
    v.fx().commands();
    v.fx().call_tones().clear();
  }
  ViewFixture v;
};

// Muting changes the App's state at the click, while holding only sends a request, and the Hold
// event sets the state. The second click on the hold button can therefore ask for "off" only after
// that event has arrived.
TEST_F(CallPanelView, MuteSendsAtOnceAndHoldWaitsForTheUserAgent) {
  v.click(kMute);
  EXPECT_TRUE(v.app().muted);
  v.click(kHold);
  EXPECT_FALSE(v.app().on_hold);  // until the user agent reports it
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("Mute on", "Hold on"));
  v.fx().ua(UaEvent{UaEvent::Hold{true}});
  v.frame();
  EXPECT_TRUE(test::drawn_in(kStatusLine, v.palette().warning.im()));  // "On hold  0:00"
  v.click(kHold);
  v.click(kMute);
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("Hold off", "Mute off"));
}

TEST_F(CallPanelView, TheMicrophoneIconOfTheSlidersMutesLikeTheButton) {
  v.click(ImVec2(24, kMicRow));
  EXPECT_TRUE(v.app().muted);
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("Mute on"));
}

TEST_F(CallPanelView, KeypadSendsOneDigitPerClick) {
  v.click(kKeypad);
  ASSERT_TRUE(v.app().show_keypad);
  // The same geometry the panel uses: the grid starts at y 226 and a key is about 88.7 wide. Keys
  // are counted from 0 row by row, so index 4 is "5" and index 11 is "#".
  const float grid_top = kTop + 126 + 22 + 26 + 12;
  const float w = (276.0f - 10) / 3;
  v.click(keypad_key_rect(12, 288, grid_top, w, 32, 4).GetCenter());
  v.click(keypad_key_rect(12, 288, grid_top, w, 32, 11).GetCenter());
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("Dtmf 5", "Dtmf #"));
  EXPECT_EQ(v.app().dtmf_digits, "5#");
  EXPECT_THAT(v.fx().call_tones().summary(), ElementsAre("Dtmf 5", "Dtmf #"));
}

TEST_F(CallPanelView, TransferToATypedTarget) {
  v.click(kTransfer);
  ASSERT_TRUE(v.app().transfer_open);
  // The field takes the keyboard some frames after the bar opens. Text typed before that would not
  // reach it.
  v.frames(3);
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);  // the field has the keyboard
  v.type("  ");
  v.frame();
  EXPECT_TRUE(test::drawn_in(kTransferGoRect, v.palette().accent.faded(0.35f).im()));
  // Enter on a blank target sends nothing and leaves the bar open, but it does close the history
  // list.
  v.app().history_open = true;
  v.key(GLFW_KEY_ENTER);
  EXPECT_FALSE(v.app().history_open);
  EXPECT_TRUE(v.app().transfer_open);
  v.click(kTransferGo);
  EXPECT_THAT(v.fx().command_summary(), IsEmpty());

  // The click on the button took the keyboard away from the field, so it has to be clicked again
  // before typing. The blanks from before do not reach the command.
  v.click(kTransferField);
  v.type("carol");
  v.click(kTransferGo);
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("Transfer carol"));
  EXPECT_FALSE(v.app().transfer_open);
  ASSERT_TRUE(v.app().transfer_status);
  EXPECT_EQ(v.app().transfer_status->text, "Transferring");
  // The progress text has 6 seconds. A failure reported within that time takes its place in the
  // same line, in the danger colour.
  EXPECT_EQ(v.app().transfer_status->until, v.fx().now() + 6s);
  v.frame();
  EXPECT_TRUE(test::drawn_in(kFourthLine, v.palette().weak_text.im()));
  v.fx().ua(UaEvent{UaEvent::TransferFailed{"403 Forbidden"}});
  v.frame();
  EXPECT_TRUE(test::drawn_in(kFourthLine, v.palette().danger.im()));
}

TEST_F(CallPanelView, EnterInTheTransferFieldTransfersAndCancelCloses) {
  v.click(kTransfer);
  v.frames(2);
  v.type("202");
  v.key(GLFW_KEY_ENTER);
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("Transfer 202"));
  v.click(kTransfer);
  // Opening the bar again starts with an empty target, so the "202" just used cannot be sent a
  // second time by accident.
  EXPECT_EQ(v.app().transfer_target, "");
  v.frames(2);  // the field takes the keyboard
  v.click(kCancel);
  EXPECT_FALSE(v.app().transfer_open);
  EXPECT_THAT(v.fx().command_summary(), IsEmpty());
}

// Two flags are involved: record is what the user asks for, and recording is what the media side
// reports. The indicator follows the second, so it does not claim a recording that is not running,
// while the button and recording_since follow the first.
TEST_F(CallPanelView, RecordTwiceStartsAndStopsAndTheIndicatorFollowsTheRecorder) {
  v.click(kRecord);
  EXPECT_TRUE(v.app().controls->record.load());
  ASSERT_TRUE(v.app().recording_since);
  // Asked for, but the recorder has not started (or could not): no indicator.
  v.frame();
  EXPECT_FALSE(test::anything_drawn_in(kRecordingIndicator, "central"));
  v.app().controls->recording.store(true);  // as the media side reports a running recording
  v.frame();
  EXPECT_TRUE(test::anything_drawn_in(kRecordingIndicator, "central"));
  v.app().controls->recording.store(false);  // the recorder stopped: a folder it cannot write
  v.frame();
  EXPECT_FALSE(test::anything_drawn_in(kRecordingIndicator, "central"));
  v.click(kRecord);
  EXPECT_FALSE(v.app().controls->record.load());
  EXPECT_FALSE(v.app().recording_since);
}

TEST_F(CallPanelView, SpeakerSwitchesThePlaybackOff) {
  v.click(kSpeaker);
  EXPECT_TRUE(v.app().speaker_off);
  EXPECT_TRUE(v.app().controls->speaker_off.load());
}

TEST_F(CallPanelView, HangUpEndsTheCallAndTheEndBannerCannotBeHungUp) {
  v.click(kHangUp);
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("HangUp"));
  v.fx().call(CallState{CallState::Ended{"Busy Here", 486}});
  v.frame();
  // The ended outgoing call goes into the history, and the allow list is sent again for it. That
  // command is dropped here so that the last check sees only what the click causes.
  v.fx().commands();
  EXPECT_TRUE(test::drawn_in(kStatusLine, v.palette().danger.im()));
  EXPECT_TRUE(gui::test::drawn(v.palette().danger.faded(0.35f).im()));
  v.click(kHangUp);
  EXPECT_THAT(v.fx().command_summary(), IsEmpty());
}

// The row's middle is at y 461 and the presses land at 471, while the button already answers at
// 480. The small distance is the point: a slip on the slider must not end the call. The changed
// volume shows that the drags did reach the slider.
TEST_F(CallPanelView, DraggingTheMicrophoneVolumeNearTheMiddleNeverHangsUp) {
  for (float x : {140.0f, 150.0f, 160.0f}) {
    v.press(ImVec2(x, kMicRow + 10));  // the lower part of the row, right above the button
    v.drag_to(ImVec2(x + 15, kMicRow + 12));
    v.release();
  }
  EXPECT_THAT(v.fx().command_summary(), IsEmpty());
  EXPECT_NE(v.app().settings.mic_volume, 1.0f);
  // The button itself still answers.
  v.click(ImVec2(150, kBottom - 30 - 24));
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("HangUp"));
}

// The base constructor has already connected the call, so the 42 seconds are talk time of the
// first call, and the second caller arrives while it is still running.
class WaitingCallView : public CallPanelView {
 protected:
  WaitingCallView() {
    v.fx().advance(42s);
    v.fx().ua(UaEvent{UaEvent::Waiting{"sip:carol@pbx.example.com", std::string("Carol")}});
    v.frame();
    v.fx().call_tones().clear();
  }
};

// All of this happens at the click, before the user agent reports anything. The running call is
// closed with its 42 seconds, and the waiting one becomes the current call without a connect time,
// which only Connected can give it. The allow list therefore has 201 but not yet carol.
TEST_F(WaitingCallView, AnswerFinishesTheCallAndTheAllowListFollows) {
  v.click(kAnswerWaiting);
  EXPECT_FALSE(v.app().waiting_call);
  EXPECT_THAT(v.fx().call_tones().summary(), ElementsAre("Stop"));
  ASSERT_EQ(v.app().history.size(), 1u);
  EXPECT_EQ(v.app().history[0].remote, "201");
  EXPECT_EQ(v.app().history[0].duration, 42u);
  ASSERT_TRUE(v.app().current_call);
  EXPECT_EQ(v.app().current_call->record.direction, Direction::Incoming);
  EXPECT_EQ(v.app().current_call->record.remote, "sip:carol@pbx.example.com");
  EXPECT_EQ(v.app().current_call->record.display, "Carol");
  EXPECT_FALSE(v.app().current_call->connected_at);
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("AnswerWaiting", "SetAllowed 201"));
}

// The rejected caller is stored as Incoming without a duration, so she does not get on the allow
// list. The call with 201 is still running and has no history entry yet, which leaves the list
// empty.
TEST_F(WaitingCallView, RejectKeepsTheCallAndTheAllowListFollows) {
  v.click(kRejectWaiting);
  EXPECT_FALSE(v.app().waiting_call);
  EXPECT_THAT(v.fx().call_tones().summary(), ElementsAre("Stop"));
  ASSERT_EQ(v.app().history.size(), 1u);
  EXPECT_EQ(v.app().history[0].direction, Direction::Incoming);
  EXPECT_EQ(v.app().history[0].remote, "sip:carol@pbx.example.com");
  EXPECT_FALSE(v.app().history[0].duration);
  EXPECT_EQ(v.app().current_call->record.remote, "201");  // still the call in progress
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("RejectWaiting", "SetAllowed "));
}

// Both want the same line, and the waiting row wins because it needs an answer. The held call must
// not be forgotten meanwhile: its line appears as soon as the waiting call has gone.
TEST_F(WaitingCallView, TheWaitingRowHidesTheHeldLineUntilItIsGone) {
  v.fx().ua(UaEvent{UaEvent::Held{std::string("sip:bob@pbx.example.com")}});
  v.frame();
  EXPECT_TRUE(test::drawn_in(kFourthLine, v.palette().raised.im()));
  EXPECT_FALSE(test::drawn_in(kFourthLine, v.palette().warning.im()));
  v.fx().ua(UaEvent{UaEvent::WaitingGone{}});
  v.frame();
  EXPECT_FALSE(test::drawn_in(kFourthLine, v.palette().raised.im()));
  EXPECT_TRUE(test::drawn_in(kFourthLine, v.palette().warning.im()));  // "On hold: bob"
}

// ---- The incoming-call screen

class IncomingView : public ::testing::Test {
 protected:
  // Draws the incoming-call screen once, so the buttons exist before the first click, and drops
  // the commands from start-up.
  IncomingView() : v(test::Given{signed_in(), {}, "secret"}) {
    v.fx().registered();
    v.fx().ua(UaEvent{UaEvent::Incoming{"sip:100@pbx.example.com;transport=tcp", std::nullopt}});
    v.frame();
    v.fx().commands();
  }
  ViewFixture v;
  // The two round buttons stand 64 to either side of the middle and 56 above the bottom of the
  // area, with decline on the left.
  const ImVec2 decline{150 - 64, kBottom - 56};
  const ImVec2 answer{150 + 64, kBottom - 56};
};

// One test can press both buttons because the screen stays as it is until the user agent reports a
// change. The clicks only send commands.
TEST_F(IncomingView, AnswerAndDeclineByClick) {
  v.click(answer);
  v.click(decline);
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("Answer", "Decline"));
}

// The button acts on release, not on press, so dragging off it first is the way to take back a
// press made by mistake.
TEST_F(IncomingView, HeldAnswerShrinksAndDarkensAndReleasingOutsideSendsNothing) {
  v.press(answer);
  EXPECT_TRUE(gui::test::drawn(v.palette().success.darker().im()));
  v.drag_to(ImVec2(150, 200));
  v.release();
  EXPECT_THAT(v.fx().command_summary(), IsEmpty());
}

TEST_F(IncomingView, TheRingsFadeOutAsTheyGrow) {
  v.frame();
  // Two rings of the success colour around the avatar, each fainter than full.
  const ImRect around(ImVec2(150 - 70, kTop + 100), ImVec2(150 + 70, kTop + 240));
  EXPECT_TRUE(test::drawn_in(around, v.palette().raised.im()));  // the avatar's disc
  // A narrow strip beside the avatar, from x 80 to 110, where the rings pass. Only the presence of
  // something drawn is checked, because the rings' colour fades as they grow.
  EXPECT_TRUE(test::anything_drawn_in(ImRect(ImVec2(150 - 70, kTop + 160), ImVec2(150 - 40, kTop + 180)), "central"));
}

}  // namespace
}  // namespace zp::gui::app
