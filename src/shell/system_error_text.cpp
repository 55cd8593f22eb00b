/*
 * Turns an errno value into a short reason, giving related codes the same wording and using the
 * system's own message for the rest.
 */
#include "shell/system_error_text.h"

#include "shell/translate.h"

#include <cctype>
#include <cerrno>
#include <system_error>

std::string systemErrorReason(int err, bool translated) {
    const auto say = [translated](const char* english) { return translated ? translate(english) : std::string(english); };
    switch (err) {
        case ENOSPC:
        case EDQUOT: return say(N_("the disk is full"));
        case EACCES:
        case EPERM: return say(N_("permission denied"));
        case EROFS: return say(N_("the disk is read-only"));
        case ENOENT:
        case ENOTDIR: return say(N_("the folder does not exist"));
        case ENAMETOOLONG: return say(N_("the name is too long"));
        case EFBIG: return say(N_("the file is too large"));
        case 0:
        case EIO: return say(N_("the disk reported an error"));
        default: {
            std::string text = std::generic_category().message(err);
            // Lowered to read on after a colon; the cast is needed because tolower() is undefined
            // for negative char values. This text does not pass through translate(), whatever
            // `translated` says.
            if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
            return text;
        }
    }
}
