// The keyboard without a text field: digits and address characters go into
// the dial text on the dial page or out as DTMF in a call; Enter dials or
// answers, Escape hangs up, declines or clears, Cmd+M mutes, Cmd+1 to
// Cmd+4 switch pages.
#include "gui/app/app.h"

#include "gui/views/dial_chars.h"
#include "util/text.h"

namespace zp::gui::app {

namespace {

using media::tones::Tone;

constexpr std::size_t kTypingLimitBytes = 64;
constexpr std::size_t kDtmfShown = 24;

bool is_dtmf(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

// Drops the last UTF-8 character.
void pop_character(std::string& s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

}  // namespace

void App::send_dtmf(char c) {
  if (!call_view.is<CallView::Connected>() || !is_dtmf(c)) return;
  if (settings.sounds) call_tones->play(Tone::dtmf(c));
  dtmf_digits += c;
  if (dtmf_digits.size() > kDtmfShown) dtmf_digits.erase(0, dtmf_digits.size() - kDtmfShown);
  send(UaCommand{UaCommand::Dtmf{c}});
}

void App::keyboard(KeyboardInput& keys) {
  if (keys.text_field_focused()) return;  // typing goes to that field
  for (const KeyEvent& event : keys.events()) {
    if (const auto* typed = std::get_if<TextTyped>(&event)) {
      for (char c : typed->text) {
        if (call_view.is<CallView::Connected>()) {
          send_dtmf(c);
        } else if (call_view.idle() && page == Page::Dial) {
          if (!fits_dial_text(dial_text, c) || dial_text.size() >= kTypingLimitBytes) continue;
          dial_text += c;
          if (is_dtmf(c) && settings.sounds) call_tones->play(Tone::dtmf(c));
        }
      }
    } else if (const auto* pasted = std::get_if<Pasted>(&event)) {
      // An empty clipboard pastes nothing: the text stays.
      const std::string_view text = text::trim(pasted->text);
      if (!text.empty() && call_view.idle() && page == Page::Dial) dial_text = dial_chars_no_dash(text);
    }
  }
  const bool enter = keys.consume(AppKey::Enter);
  const bool escape = keys.consume(AppKey::Escape);
  const bool backspace = keys.consume(AppKey::Backspace);
  const bool clear = keys.consume(AppKey::CmdBackspace);
  const bool mute = keys.consume(AppKey::CmdM);
  std::optional<Page> page_key;
  constexpr std::pair<AppKey, Page> kPageKeys[] = {
      {AppKey::Cmd1, Page::Dial}, {AppKey::Cmd2, Page::Recent}, {AppKey::Cmd3, Page::Account}, {AppKey::Cmd4, Page::Log}};
  for (const auto& [key, target] : kPageKeys) {
    if (keys.consume(key)) {
      page_key = target;
      break;  // one page key a frame; the others stay in the input
    }
  }

  bool dial_keys = false;
  if (page_key && call_view.idle()) {
    page = *page_key;
    if (page != Page::Dial) return;
    dial_keys = true;
  } else {
    if (mute && call_view.is<CallView::Connected>()) {
      muted = !muted;
      send(UaCommand{UaCommand::SetMute{muted}});
    }
    if (call_view.is<CallView::Dialing>() || call_view.is<CallView::Ringing>() ||
        call_view.is<CallView::Connected>()) {
      if (escape) send(UaCommand{UaCommand::HangUp{}});
    } else if (call_view.is<CallView::Incoming>()) {
      if (enter) send(UaCommand{UaCommand::Answer{}});
      if (escape) send(UaCommand{UaCommand::Decline{}});
    } else if (call_view.idle() && page == Page::Dial) {
      dial_keys = true;
    }
  }
  if (!dial_keys) return;
  if (enter) dial_current_input();
  if (escape || clear)
    dial_text.clear();
  else if (backspace)
    pop_character(dial_text);
}

}  // namespace zp::gui::app
