// The account list at the top of the Account segment: the profile chooser,
// the menu that adds an account and the delete button with its confirming
// second press; and the two operations behind them.
#pragma once

#include "gui/app/app.h"
#include "gui/views/theme.h"

#include <cstddef>
#include <optional>

namespace zp::gui {

// The add-account menu's entries, "Zemtal" (the provider preset) and "Other
// provider": the one clicked replaces the pending profile and closes the
// menu.
void provider_item(std::optional<settings::Profile>& pending);

// One row: the profile chooser `combo_width` wide, "+" and the delete
// button. `pick` gets a profile chosen in the list; app.new_profile the
// profile chosen in the add menu. A confirmed delete happens here.
void account_list(float combo_width, app::App& app, const Palette& palette, std::optional<std::size_t>& pick);

// Appends `profile` and makes it the active one, with an empty password and
// unapplied: a configuration that was applied is stopped.
void add_account(app::App& app, settings::Profile profile);

// Removes the active account (never the only one): its keychain password is
// forgotten (unless another account of the same user and server keeps it),
// an applied configuration stopped; the account after it, or the one before
// the last, becomes active, with an empty password.
void delete_active_account(app::App& app);

}  // namespace zp::gui
