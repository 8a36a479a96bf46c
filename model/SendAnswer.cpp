#include "model/SendAnswer.h"

namespace {

// Start of a marker's value: two characters (": ") after the marker; npos without marker.
std::size_t value_start(std::string_view answer, std::string_view marker) {
    std::size_t pos = answer.find(marker);
    if (pos == std::string_view::npos)
        return std::string_view::npos;
    return pos + marker.size() + 2;
}

} // namespace

bool IsSessionEnd(std::string_view answer) {
    return answer.find("TN_SESSIONEND") != std::string_view::npos;
}

std::string GetSendOkText(std::string_view answer) {
    std::size_t start = value_start(answer, "TN_SENDOK");
    if (start >= answer.size())
        return {};
    return std::string(answer.substr(start));
}

std::string GetNextUrl(std::string_view answer) {
    std::size_t start = value_start(answer, "TN_NEXTURL");
    if (start >= answer.size())
        return {};
    // A value that starts with a line feed runs to the end of the answer.
    std::size_t end = answer[start] == '\n' ? std::string_view::npos : answer.find('\n', start);
    std::string_view value = answer.substr(start, end == std::string_view::npos ? end : end - start);
    // A CR LF line end or blanks after the address would become part of the page to open.
    std::size_t last = value.find_last_not_of(" \r");
    return std::string(last == std::string_view::npos ? std::string_view{} : value.substr(0, last + 1));
}

bool IsNoMessage(std::string_view okText) {
    // The whole text, as the server's line ends leave it: "NOMSG" followed by further lines is a
    // message of those lines and is shown.
    std::size_t last = okText.find_last_not_of(" \r\n");
    return okText.substr(0, last == std::string_view::npos ? 0 : last + 1) == "NOMSG";
}
