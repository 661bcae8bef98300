// The text of the forwarding page that a browser is started on in place of
// an address that holds a secret (see ForwardingPage in launch.h).
#include <string>

#include "platform/launch.h"

namespace sizemole {
namespace {

// An http or https address that can stand inside an HTML attribute and a
// script's string as it is.
bool plainWebAddress(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
  for (char c : url) {
    if (c <= ' ' || c >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' ||
        c == '&')
      return false;
  }
  return true;
}

}  // namespace

std::string forwardingPageText(const std::string& url) {
  if (!plainWebAddress(url)) return "";
  // The script replaces the page in the tab's history, so the way back does
  // not lead here; the refresh does the same where scripts are off, and the
  // link is there for a browser that does neither.
  return "<!DOCTYPE html>\n"
         "<html lang=\"en\">\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" +
         url +
         "\">\n"
         "<title>sizemole</title>\n"
         "<script>location.replace(\"" +
         url +
         "\");</script>\n"
         "</head>\n"
         "<body><p><a href=\"" +
         url +
         "\">Open the sizemole search page</a></p></body>\n"
         "</html>\n";
}

}  // namespace sizemole
