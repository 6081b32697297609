// The account page of a real App drawn in the headless ImGui harness: the
// test clicks and types where a user would, and reads the App's fields and
// the commands it sent. Places on the page follow from the page's fixed
// geometry, from the top left of the harness's window.
#pragma once

#include "gui/imgui_fixture.h"
#include "gui_app/app_fixture.h"

#include <imgui.h>

#include <string>

namespace zp::gui::app::test {

// A custom account at pbx.example.com that remembers its password, and
// settings of such accounts (onboarded).
settings::Profile account(std::string name, std::string user, std::string server = "pbx.example.com");
settings::Settings accounts(std::vector<settings::Profile> profiles, std::size_t active = 0);

class AccountPageFixture {
 public:
  explicit AccountPageFixture(Given given = {}, bool dark = false);

  App& app() { return f.app(); }
  const Palette& palette() const { return ui.palette(); }

  // One frame of the page (no App::logic: events go through f.ua, which
  // runs it).
  void draw();
  // Pressed in one frame, released in the next, then one more frame.
  void click(ImVec2 at);
  // Characters typed into the field that has the keyboard, then a frame.
  void type(const std::string& text);
  // A key (GLFW code, GLFW modifiers) pressed and released, a frame each.
  void key(int glfw_key, int glfw_mods = 0);
  // Clicks a text field, selects all of it and types `text` over it.
  void retype(ImVec2 field, const std::string& text);
  // A combo box, then entry i of its list.
  void choose(ImVec2 combo, int entry);
  // A number field: a double click turns it into a text field, which gets
  // `text` over its number and Enter.
  void enter_number(ImVec2 field, const std::string& text);

  // The page's left edge, top and width.
  ImVec2 origin() const { return origin_; }
  float page_width() const { return width_; }
  float field_width() const;

  // Account / Settings selector: segment i's centre.
  ImVec2 segment(int i) const;
  // Settings: the section selector's segment i (Audio 0 ... App 4).
  ImVec2 section(int i) const;
  // The account list row: the chooser, "+" and the delete button.
  ImVec2 profile_chooser() const;
  ImVec2 add_button() const;
  ImVec2 delete_button() const;
  // Account form row i (Name 0, Server 1, Username 2, Password 3, Remember
  // 4, Domain 5, Auth user 6): the centre of its control, or of a check box.
  ImVec2 form_field(int row) const;
  ImVec2 form_check(int row) const;
  // The Settings segment's grid row i (the section's first grid starts
  // `grid_top` below the section's top): a control's centre and a check
  // box's centre.
  ImVec2 section_field(float grid_top, int row, float x_in_field = -1) const;
  ImVec2 section_check(float top, int line) const;
  // The top of the section below the selector.
  float section_top() const;

  // While a combo box's list is open: the centre of its row i.
  ImVec2 combo_row(int i) const;
  // While a menu of buttons is open: the centre of its button i.
  ImVec2 menu_row(int i) const;

  AppFixture f;
  gui::test::ImGuiHarness ui;

 private:
  ImVec2 origin_;
  float width_ = 0;
};

}  // namespace zp::gui::app::test
