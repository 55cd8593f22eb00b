#include "app/popup_ids.h"

#include "app/commands.h"

#include <wx/defs.h>

namespace {

struct IdRange {
    int firstCommand, lastCommand;
    int firstItemId;  // outside wx's stock range and clear of every command number
};

// A popup whose commands fall in the stock range adds its row here (the
// presets, 7000..7200, lie above it and pass through unchanged).
constexpr IdRange kRanges[] = {
    {CmdDeviceFirst, CmdDeviceLast, 20000},
};

constexpr bool insideStockRange(int first, int last) { return last >= wxID_LOWEST && first <= wxID_HIGHEST; }

constexpr bool rangesAreSafe() {
    for (const IdRange& r : kRanges) {
        int lastItem = r.firstItemId + (r.lastCommand - r.firstCommand);
        if (insideStockRange(r.firstItemId, lastItem)) return false;
    }
    return true;
}
static_assert(rangesAreSafe(), "a popup item id range overlaps wx's reserved ids");

constexpr int kFirstChoiceItemId = 21000;
static_assert(!insideStockRange(kFirstChoiceItemId, kFirstChoiceItemId + kMaxPopupChoices - 1));

}  // namespace

int popupItemId(int command) {
    for (const IdRange& r : kRanges)
        if (command >= r.firstCommand && command <= r.lastCommand) return r.firstItemId + (command - r.firstCommand);
    // An unmapped command in the stock range would be decorated: refuse it.
    return insideStockRange(command, command) ? wxID_NONE : command;
}

int popupCommand(int itemId) {
    for (const IdRange& r : kRanges) {
        int offset = itemId - r.firstItemId;
        if (offset >= 0 && offset <= r.lastCommand - r.firstCommand) return r.firstCommand + offset;
    }
    return insideStockRange(itemId, itemId) || itemId <= 0 ? 0 : itemId;
}

int popupChoiceItemId(int index) { return kFirstChoiceItemId + index; }

int popupChoiceIndex(int itemId) {
    int index = itemId - kFirstChoiceItemId;
    return index >= 0 && index < kMaxPopupChoices ? index : -1;
}
