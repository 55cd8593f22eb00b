#include "shell/system_error_text.h"

#include "shell/translate.h"

#include <cctype>
#include <cerrno>
#include <system_error>

std::string systemErrorReason(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT: return translate("the disk is full");
        case EACCES:
        case EPERM: return translate("permission denied");
        case EROFS: return translate("the disk is read-only");
        case ENOENT:
        case ENOTDIR: return translate("the folder does not exist");
        case ENAMETOOLONG: return translate("the name is too long");
        case EFBIG: return translate("the file is too large");
        case 0:
        case EIO: return translate("the disk reported an error");
        default: {
            std::string text = std::generic_category().message(err);
            if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
            return text;
        }
    }
}
