// The ids popup menu items carry in wx.  The program's command numbers
// stay what they are (settings and hotkeys store them), but wx treats
// 4999..5999 as its stock ids: wxGTK decorates such an item with a stock
// accelerator (5001, wxID_CLOSE, gets "Ctrl+W") and screen readers then
// read it wrongly.  Every popup builds its items with `popupItemId` and
// turns the chosen id back with `popupCommand`.
#pragma once

// The wx id for a command's menu item.
int popupItemId(int command);
// The command of a chosen item id; 0 for an id no command maps to.
int popupCommand(int itemId);

// Popups of plain choices (one item per label, no command behind them):
// item i carries popupChoiceItemId(i), clear of the stock range and of
// every command number.  At most kMaxPopupChoices items.
inline constexpr int kMaxPopupChoices = 500;
int popupChoiceItemId(int index);
// The index of a chosen choice item; -1 for any other id.
int popupChoiceIndex(int itemId);
