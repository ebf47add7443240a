// What the log and the diagnostics report keep of a URL.

#include "launcher/app/url_redaction.h"

#include <gtest/gtest.h>

#include <string_view>

namespace launcher {
namespace {

TEST(UrlRedaction, AUrlKeepsItsSchemeHostPortAndPathOnly) {
  struct Case {
    std::string_view url;
    std::string_view kept;
  };
  const Case cases[] = {
      {"http://cdn.test/Cinderpass.zip?token=Qz08f2c4e3f09a", "http://cdn.test/Cinderpass.zip"},
      {"https://cdn.test/a.zip#sig=1", "https://cdn.test/a.zip"},
      {"https://cdn.test/a.zip?x=1#y", "https://cdn.test/a.zip"},
      {"https://cdn.test/a.zip#y?x=1", "https://cdn.test/a.zip"},
      {"https://user:secret@cdn.test/a.zip", "https://cdn.test/a.zip"},
      {"http://user:p@ss@cdn.test:8080/a", "http://cdn.test:8080/a"},
      {"https://user@cdn.test", "https://cdn.test"},
      {"http://[::1]:8080/Data/a.bin?token=1", "http://[::1]:8080/Data/a.bin"},
      {"http://u:p@[fe80::1%25eth0]/x", "http://[fe80::1%25eth0]/x"},
      {"https://cdn.example:8443/a?b", "https://cdn.example:8443/a"},
      {"https://cdn.test?token=1", "https://cdn.test"},
      {"https://u:p@cdn.test#f", "https://cdn.test"},
      {"https://cdn.test", "https://cdn.test"},
      {"https://cdn.test/", "https://cdn.test/"},
      {"https://h/My%20Client/a%3Fb.zip?sig=%2Fx%3F", "https://h/My%20Client/a%3Fb.zip"},
      {"https://h/a@b/c?t=1", "https://h/a@b/c"},
      {"http://h/Мой клиент/a b.zip?t=1", "http://h/Мой клиент/a b.zip"},
      {"HTTPS://CDN.test/X.zip?T=1", "HTTPS://CDN.test/X.zip"},
      {"Emberfall-Client.zip?token=abc", "Emberfall-Client.zip"},
      {"mailto:player@example.test?subject=x", "mailto:player@example.test"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_without_secrets(c.url), c.kept) << c.url;
}

TEST(UrlRedaction, EveryUrlInATextLosesItsSecretsAndTheRestStays) {
  struct Case {
    std::string_view text;
    std::string_view kept;
  };
  const Case cases[] = {
      {"update_addon 1391 ms: error sending request for url "
       "(http://127.0.0.1:8080/Cinderpass.zip?token=Qz08f2c4e3f09a)",
       "update_addon 1391 ms: error sending request for url (http://127.0.0.1:8080/Cinderpass.zip)"},
      {"retry 2 of Data/a b.bin in 1.0 s: error sending request for url (http://[::1]:9/Data/a b.bin?token=x)",
       "retry 2 of Data/a b.bin in 1.0 s: error sending request for url (http://[::1]:9/Data/a b.bin)"},
      // Brackets and blanks inside the URL: its end is the text's last ")".
      {"error following redirect for url (https://u:pw@h/a(1) b.zip?t=a)b)",
       "error following redirect for url (https://h/a(1) b.zip)"},
      {"Ошибка обновления: Download failed: error sending request for url (https://h/Setup.exe#k=1)",
       "Ошибка обновления: Download failed: error sending request for url (https://h/Setup.exe)"},
      // Not in brackets: the URL runs to the end of the text.
      {"Недопустимое имя файла в адресе загрузки: http://h/a b:c?token=x",
       "Недопустимое имя файла в адресе загрузки: http://h/a b:c"},
      {"from http://a.test/x?t=1 to http://b.test/y?t=2", "from http://a.test/x"},
      {"(http://h/x?t=1 unclosed", "(http://h/x"},
      {"2026-12-16T06:37:09.123Z ERROR start_download 5 ms: error sending request for url (http://h/a.zip?s=1)",
       "2026-12-16T06:37:09.123Z ERROR start_download 5 ms: error sending request for url (http://h/a.zip)"},
      // Two in brackets: the first runs to the last ")", so neither secret stays.
      {"(http://a.test/x?t=1) then (https://u:p@b.test/y#2)", "(http://a.test/x)"},
      {"(http://a.test/x?t=1) then https://u:p@b.test/y#2", "(http://a.test/x) then https://b.test/y"},
      {"Путь к игре не указан", "Путь к игре не указан"},
      {"get_news 3 ms: ok", "get_news 3 ms: ok"},
      {"a path /home/p/Game?/x (os error 2)", "a path /home/p/Game?/x (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_without_url_secrets(c.text), c.kept) << c.text;
}

}  // namespace
}  // namespace launcher
