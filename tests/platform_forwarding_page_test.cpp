// Tests of the forwarding page a browser is started on in place of an
// address that holds a secret.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/launch.h"

namespace sizemole {
namespace {

TEST(ForwardingPageText, SendsTheBrowserOnToTheAddress) {
  const std::string url = "http://127.0.0.1:41853/#token=3f9c0e07a";
  EXPECT_EQ(forwardingPageText(url),
            "<!DOCTYPE html>\n"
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
                "</html>\n");
}

// What would have to be escaped in the page, or is no web address, gets no
// page at all.
TEST(ForwardingPageText, NothingButAPlainWebAddress) {
  for (const char* url : {"", "file:///etc/passwd", "javascript:alert(1)", "http://a/\"b",
                          "http://a/'b", "http://a/<b", "http://a/>b", "http://a/\\b",
                          "http://a/&b", "http://a/ b", "http://a/\nb", "http://a/\xc3\xa9"})
    EXPECT_EQ(forwardingPageText(url), "") << url;
  EXPECT_NE(forwardingPageText("https://127.0.0.1:1/?a=b#token=c"), "");
}

TEST(ForwardingPage, WrittenForTheAddressAndRemoved) {
  ForwardingPage page;
  ASSERT_FALSE(page.write("http://127.0.0.1:1/#token=ab"));
  const std::string first = page.path();
  ASSERT_NE(first, "");
  std::ifstream in(first, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  EXPECT_EQ(text.str(), forwardingPageText("http://127.0.0.1:1/#token=ab"));
  // A second page replaces the first, under a name of its own.
  ASSERT_FALSE(page.write("http://127.0.0.1:2/#token=cd"));
  EXPECT_NE(page.path(), first);
  EXPECT_FALSE(std::ifstream(first).good());
  const std::string second = page.path();
  page.remove();
  EXPECT_EQ(page.path(), "");
  EXPECT_FALSE(std::ifstream(second).good());
  page.remove();  // twice does no harm

  // The secret is named in no message.
  Error err = page.write("http://127.0.0.1:1/#token=\"secret");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().find("secret"), std::string::npos) << err.message();
  EXPECT_EQ(page.path(), "");
}

}  // namespace
}  // namespace sizemole
