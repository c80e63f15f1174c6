/*
 * Tests token signing and verification, bcrypt password checks and the sign-in routes of a test
 * server. Tokens are checked first with extractUser and a plain key, then through auth::Keys,
 * which holds one key for access and one for refresh tokens. The route tests start servers with
 * their own setup ini, because tenant data and the logo path come from there. Most tests walk a
 * table of cases and print the failing input.
 */
#include <gtest/gtest.h>

#include <thread>

#include "auth/password.hpp"
#include "auth/tokens.hpp"
#include "test_support.hpp"

using namespace bv;

namespace {
std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
std::string b64(std::string s) {
  // Enough base64url for hand-made headers.
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string o;
  // bits is the number of unwritten bits minus 6, so a character is due whenever it reaches 0. For
  // "a" (97) it goes from -6 to 2, writes 97 >> 2 = 24, which is Y, and drops to -4.
  int val = 0, bits = -6;
  for (unsigned char c : s) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      o += t[(val >> bits) & 0x3F];
      bits -= 6;
    }
  }
  // Writes the leftover bits, padded with zeros on the right. After "a" two bits remain and give
  // index 16, so the result is YQ, without the = padding that tokens leave out.
  if (bits > -6) o += t[((val << 8) >> (bits + 8)) & 0x3F];
  return o;
}
}  // namespace

TEST(Tokens, VerificationRules) {
  struct Case {
    std::string name, token, key, wantUser, wantErr;
  };
  std::string future = std::to_string(unixNow() + 3600);
  // Each bad token has one fault to find. The expired one is signed with the right key, and the
  // hand-made none and RS256 tokens carry a future expiry, so neither can be turned down for its
  // age. An empty wantErr marks a case that must succeed.
  std::vector<Case> cases = {
      {"hs256", auth::signToken("ana", unixNow() + 60, "access"), "access", "ana", ""},
      {"hs512", auth::signToken("ana", unixNow() + 60, "access", "HS512"), "access", "ana", ""},
      {"hs384", auth::signToken("ana", unixNow() + 60, "access", "HS384"), "access", "ana", ""},
      {"wrong key", auth::signToken("ana", unixNow() + 60, "refresh"), "access", "", "signature"},
      {"expired", auth::signToken("ana", unixNow() - 1, "access"), "access", "", "expired"},
      {"none", b64(R"({"alg":"none","typ":"JWT"})") + "." + b64(R"({"user":"ana","exp":)" + future + "}") + ".",
       "access", "", "unexpected signing method: none"},
      {"rsa", b64(R"({"alg":"RS256","typ":"JWT"})") + "." + b64(R"({"user":"ana","exp":)" + future + "}") + ".x",
       "access", "", "unexpected signing method: RS256"},
      {"garbage", "abc", "access", "", "malformed"},
  };
  for (auto& c : cases) {
    auto r = auth::extractUser(c.token, c.key);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.message();
      EXPECT_EQ(*r, c.wantUser);
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      // Matches a part of the message only, so its wording may grow around the expected text.
      EXPECT_NE(r.message().find(c.wantErr), std::string::npos) << c.name << ": " << r.message();
    }
  }
}

TEST(Tokens, LifetimesAndKeys) {
  auth::Keys keys("access", "refresh");
  auto now = std::chrono::system_clock::now();
  auto t = auth::GenerateTokens(keys, "bob", now);
  ASSERT_TRUE(t.ok());
  // 172800 seconds are 48 hours. The exact match needs accessExpiry to keep the fraction of a
  // second in now; an expiry cut to whole seconds would usually give 172799.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(t->accessExpiry - now).count(), 172800);
  EXPECT_TRUE(auth::extractUser(t->access, "access").ok());
  EXPECT_FALSE(auth::extractUser(t->access, "refresh").ok());
  EXPECT_TRUE(auth::extractUser(t->refresh, "refresh").ok());
  // Issued 48 h and 1 s ago: expired.
  auto old = auth::GenerateTokens(keys, "bob", now - std::chrono::hours(48) - std::chrono::seconds(1));
  auto e = auth::extractUser(old->access, "access");
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.message().find("expired"), std::string::npos);
  // Through the server's keys: refresh tokens are not access tokens, and a
  // cached verification still checks the expiry.
  EXPECT_EQ(*keys.verifyAccess(t->access), "bob");
  EXPECT_EQ(*keys.verifyAccess(t->access), "bob");
  EXPECT_FALSE(keys.verifyAccess(t->refresh).ok());
  EXPECT_EQ(*keys.verifyRefresh(t->refresh), "bob");
  EXPECT_FALSE(keys.verifyRefresh(t->access).ok());
  EXPECT_FALSE(keys.verifyAccess(old->access).ok());
  // The expiry is the whole second of now plus 2, which leaves between 1 and 2 seconds. With now
  // at 100.7 it is 102: the first check passes, and after the 2.1 second sleep the clock is past
  // 102.8. A shorter sleep could end before the expiry.
  std::string soon = auth::signToken("eve", std::chrono::duration_cast<std::chrono::seconds>(
                                                 (now + std::chrono::seconds(1)).time_since_epoch()).count() + 1,
                                     "access");
  ASSERT_TRUE(keys.verifyAccess(soon).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // The same token passed just before, so a result remembered from that call must not outlive the
  // expiry.
  auto late = keys.verifyAccess(soon);
  ASSERT_FALSE(late.ok());
  EXPECT_NE(late.message().find("expired"), std::string::npos);
  // Two servers' keys stay apart.
  auth::Keys other("other-access", "other-refresh");
  EXPECT_FALSE(other.verifyAccess(t->access).ok());
}

TEST(Passwords, BcryptVariants) {
  auto h = auth::HashPassword("s3cret");
  ASSERT_TRUE(h.ok());
  // The prefix fixes the bcrypt variant 2b and a cost of 10, so changing either breaks this line.
  EXPECT_EQ(h->substr(0, 7), "$2b$10$");
  EXPECT_TRUE(auth::CheckPassword(*h, "s3cret"));
  EXPECT_FALSE(auth::CheckPassword(*h, "s3cret "));
  // Only the variant letter at index 2 changes, while salt and digest stay the same. Hashes marked
  // 2a and 2y must therefore verify just like 2b.
  std::string a = *h, y = *h;
  a[2] = 'a';
  y[2] = 'y';
  EXPECT_TRUE(auth::CheckPassword(a, "s3cret"));
  EXPECT_TRUE(auth::CheckPassword(y, "s3cret"));
  // A stored value that is no bcrypt hash never matches, even when it equals the password, and an
  // empty one does not match an empty password.
  EXPECT_FALSE(auth::CheckPassword("plain-text", "plain-text"));
  EXPECT_FALSE(auth::CheckPassword("", ""));
}

TEST(SignIn, Routes) {
  bvtest::TestServer s("[]", "[setup]\ntenant_code = T1\ntenant_name = Acme\n");
  struct Case {
    std::string path, body;
    long status;
    std::string error;
  };
  // A missing or non-string password is a 400, while wrong credentials are a 401. The ADMIN row
  // shows that user names keep their case, and the last row sends a valid access token where a
  // refresh token is due.
  std::vector<Case> cases = {
      {"/oauth", "not json", 400, "Username and password are required"},
      {"/oauth", R"({"username":"admin"})", 400, "Username and password are required"},
      {"/oauth", R"({"username":"admin","password":5})", 400, "Username and password are required"},
      {"/oauth", R"({"username":"admin","password":"wrong"})", 401, "Invalid username or password"},
      {"/oauth", R"({"username":"ADMIN","password":"test-admin-pw"})", 401, "Invalid username or password"},
      {"/refresh-token", "{}", 400, "Refresh token is missing!"},
      {"/refresh-token", R"({"refresh_token":"x.y.z"})", 401, "Invalid refresh token!"},
      {"/refresh-token", R"({"refresh_token":")" + s.token() + R"("})", 401, "Invalid refresh token!"},
  };
  for (auto& c : cases) {
    auto r = s.post(c.path, c.body, false);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}\n") << c.body;
  }
  auto ok = s.post("/oauth", R"({"username":"admin","password":"test-admin-pw"})", false);
  ASSERT_EQ(ok.status, 200);
  // Checked on the raw text because access_token must come first, and the parsed json object sorts
  // its keys and would hide the order.
  EXPECT_EQ(ok.body.find("{\"access_token\":"), 0u);
  auto j = ok.json();
  EXPECT_EQ(j["tenant_code"], "T1");
  EXPECT_EQ(j["tenant_name"], "Acme");
  auto ref = s.post("/refresh-token", R"({"refresh_token":")" + j["refresh_token"].get<std::string>() + "\"}", false);
  EXPECT_EQ(ref.status, 200);
  // Uses the access token from the refresh answer, not the one from sign-in, so the whole chain
  // from password to renewed token is covered.
  auto v = bvtest::request("GET", s.url("/validate"), "",
                           {"Authorization: Bearer " + ref.json()["access_token"].get<std::string>()});
  EXPECT_EQ(v.body, "{\"status\":\"valid\",\"user\":\"admin\"}\n");
  // A refresh token is no access token.
  auto asAccess =
      bvtest::request("GET", s.url("/validate"), "", {"Authorization: Bearer " + j["refresh_token"].get<std::string>()});
  EXPECT_EQ(asAccess.body, "{\"message\":\"Invalid token!\"}\n");
}

TEST(SignIn, TenantLogoKeyIsReadLikeTheSetupLineReader) {
  bvtest::TempDir assets;
  assets.write("logo.png", "\x89PNG fake");
  // none.txt is never written. A row that ends up with this path answers 404, which shows which of
  // two tenant_logo lines was used.
  const std::string png = assets.file("logo.png"), txt = assets.file("none.txt");
  struct Case {
    std::string ini;
    long status;
  };
  // Section names ignore case but not spaces inside the brackets, and a key counts only under a
  // setup section. The last row returns to setup after another section and is still read.
  for (auto& c : std::vector<Case>{
           {"[SETUP]\ntenant_logo = " + png + "\n", 200},
           {"[setup]\ntenant_logo = " + txt + "\ntenant_logo = " + png + "\n", 200},  // the later line wins
           {"[setup]\ntenant_logo = " + png + "\ntenant_logo = " + txt + "\n", 404},
           {"[setup]\n; tenant_logo = " + png + "\n", 404},
           {"[setup]\nTenant_Logo = " + png + "\n", 404},  // keys keep their case
           {"[ setup ]\ntenant_logo = " + png + "\n", 404},
           {"[other]\ntenant_logo = " + png + "\n[setup]\napp_port = 5000\n", 404},
           {"[setup]\n#note\n[other]\n[Setup]\ntenant_logo=" + png + "\n", 200},
       }) {
    bvtest::TestServer s("[]", c.ini);
    EXPECT_EQ(s.get("/tenant-logo", false).status, c.status) << c.ini;
  }
}

TEST(SignIn, TenantLogo) {
  bvtest::TempDir assets;
  assets.write("logo.PNG", "\x89PNG fake");
  assets.write("logo.txt", "text");
  // The link leads to the same file that is served with 200 below, so its 404 comes from being a
  // symlink and not from the content.
  std::filesystem::create_symlink(assets.file("logo.PNG"), assets.file("link.png"));
  struct Case {
    std::string value;
    long status;
  };
  // The upper-case .PNG is accepted, so the extension is matched without regard to case. The empty
  // value stands for a key that is present but names no file.
  for (auto& c : std::vector<Case>{{assets.file("logo.PNG"), 200},
                                   {assets.file("logo.txt"), 404},
                                   {assets.file("link.png"), 404},
                                   {assets.file("missing.png"), 404},
                                   {"", 404}}) {
    bvtest::TestServer s("[]", "[setup]\ntenant_logo = " + c.value + "\n");
    auto r = s.get("/tenant-logo", false);
    EXPECT_EQ(r.status, c.status) << c.value;
    if (c.status == 200) {
      EXPECT_EQ(r.body, "\x89PNG fake");
      EXPECT_EQ(r.header("Content-Type"), "image/png");
      EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
      // Looks for sandbox anywhere in the policy, so other directives may be added beside it.
      EXPECT_NE(r.header("Content-Security-Policy").find("sandbox"), std::string::npos);
    } else {
      EXPECT_EQ(r.body, "404 page not found\n");
    }
  }
}
