/*
 * Checks the About panel at two levels: the credits text as a pure function of licence rows and a
 * web address, and the live dialog that shows it. The text is compared once as plain text, for
 * wording, and once as raw HTML, for links and escaping. The dialog tests share one rule: show()
 * hands back the panel that is already open, and a closed panel deletes itself. So each test
 * closes what it opened and waits for the release, or the next show() could return the old dialog.
 */
#include "OrvaneApp/About/AppAboutPanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QLabel>
#include <QPointer>
#include <QTextDocument>

#include "OrvaneKit/Support/BuildInfo.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

// Renders the HTML as a reader would see it: tags and link targets disappear, and an entity such
// as &lt; turns back into its character. Whatever this drops has to be checked on the raw HTML.
std::string plain(const QString& html) {
  QTextDocument document;
  document.setHtml(html);
  return document.toPlainText().toStdString();
}

TEST(AboutPanel, CreditsWithAndWithoutAWebPage) {
  // The second row is chosen for escaping: its name holds a '<' and its address an '&'.
  const std::vector<ThirdPartyLicense> rows = {{"pkg", "MIT", "https://example.org/pkg"},
                                               {"a<b", "BSD-3-Clause", "https://example.org/a?x=1&y=2"}};
  EXPECT_EQ(plain(AppAboutPanel::credits(rows, "https://orvane.example")),
            "Updates & info: https://orvane.example\n\nBundled open-source libraries\npkg  ·  MIT\na<b  ·  "
            "BSD-3-Clause");
  EXPECT_EQ(plain(AppAboutPanel::credits(rows, "")), "Bundled open-source libraries\npkg  ·  MIT\na<b  ·  BSD-3-Clause");
  // With no rows the heading goes too, and one sentence takes its place.
  EXPECT_EQ(plain(AppAboutPanel::credits({}, "https://orvane.example")),
            "Updates & info: https://orvane.example\n\nNo bundled third-party libraries.");
  EXPECT_EQ(plain(AppAboutPanel::credits({}, "")), "No bundled third-party libraries.");

  // Link targets don't survive plain(), so they are checked in the markup itself, where '&' in an
  // address must read &amp; and "a<b" must read a&lt;b.
  const QString html = AppAboutPanel::credits(rows, "https://orvane.example");
  EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"https://orvane.example\">https://orvane.example</a>")));
  EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"https://example.org/pkg\">pkg</a>")));
  EXPECT_TRUE(html.contains(QStringLiteral("href=\"https://example.org/a?x=1&amp;y=2\">a&lt;b</a>")));
  EXPECT_FALSE(AppAboutPanel::credits(rows, "").contains(QStringLiteral("Updates")));
}

TEST(AboutPanel, ShowsNameVersionAndOneLinkedRowPerLicence) {
  ASSERT_TRUE(test::qtTestApplication());
  QDialog* panel = AppAboutPanel::show();
  ASSERT_TRUE(panel);
  EXPECT_FALSE(panel->isModal());
  EXPECT_TRUE(test::waitForQt([&] { return panel->isVisible(); }));
  EXPECT_EQ(AppAboutPanel::show(), panel) << "a second call raises the open panel";
  EXPECT_EQ(panel->findChild<QLabel*>("name")->text().toStdString(), AppIdentity::displayName());
  EXPECT_EQ(panel->findChild<QLabel*>("version")->text().toStdString(), "Version " + AppIdentity::version());
  EXPECT_EQ(AppIdentity::version(), buildinfo::version);

  auto* credits = panel->findChild<QLabel*>("credits");
  ASSERT_TRUE(credits);
  EXPECT_TRUE(credits->openExternalLinks());
  EXPECT_EQ(credits->font().pointSize(), 11);
  const auto rows = AppIdentity::bundledLicenses(AppIdentity::displayName());
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(credits->text(), AppAboutPanel::credits(rows, AppAboutPanel::webPageAddress()));
  for (const auto& row : rows) {
    // Searching from the closing '>' of the tag to the separator proves that the name is the
    // link's whole text, not merely present somewhere.
    EXPECT_TRUE(credits->text().contains(QString::fromStdString(">" + row.name + "</a>  ·  ")))
        << row.name;
  }
  // The build names no web page by default, so there is no dead link.
  EXPECT_EQ(AppAboutPanel::webPageAddress(), "");
  EXPECT_FALSE(credits->text().contains(QStringLiteral("Updates")));
  // The panel is deleted after it closes, so the raw pointer would dangle; QPointer turns null
  // instead and makes the release observable.
  QPointer<QDialog> watched(panel);
  panel->close();
  EXPECT_TRUE(test::waitForQt([&] { return watched.isNull(); })) << "a closed panel is released";
  // A fresh panel must open once the old one is gone.
  QPointer<QDialog> again(AppAboutPanel::show());
  ASSERT_TRUE(again);
  again->close();
  EXPECT_TRUE(test::waitForQt([&] { return again.isNull(); }));
}

TEST(AboutPanel, ResizingGrowsOnlyTheScrolledNoticesAndCloseOrEscapeCloses) {
  ASSERT_TRUE(test::qtTestApplication());
  QPointer<QDialog> panel(AppAboutPanel::show());
  ASSERT_TRUE(panel);
  ASSERT_TRUE(test::waitForQt([&] { return panel->isVisible(); }));
  auto* version = panel->findChild<QLabel*>("version");
  auto* scroll = panel->findChild<QScrollArea*>("creditsScroll");
  ASSERT_TRUE(version && scroll);
  EXPECT_EQ(scroll->widget(), panel->findChild<QLabel*>("credits")) << "the notices sit in the scroll area";

  // However tall the window, the header rows stay together and the notices
  // take the added height; the Close button stays at the bottom.
  auto* close = panel->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Close);
  ASSERT_TRUE(close);
  for (const QSize size : {QSize(460, 520), QSize(900, 1100)}) {
    panel->resize(size);
    // Lets the layout settle; the geometry read below would otherwise belong to the previous size.
    QApplication::processEvents();
    // QRect::bottom() is the last row inside the rectangle, so labels that touch give a gap of 1,
    // not 0.
    const int gap = scroll->geometry().top() - version->geometry().bottom();
    EXPECT_LE(gap, 24) << size.width() << "x" << size.height();
    // The button's lower edge, in the panel's coordinates, must lie in the last 40 pixels: at a
    // height of 1100, at 1060 or below.
    EXPECT_GE(close->mapTo(panel, QPoint(0, close->height())).y(), panel->height() - 40);
  }

  QTest::keyClick(panel, Qt::Key_Escape);
  EXPECT_TRUE(test::waitForQt([&] { return panel.isNull(); })) << "Escape closes and releases the panel";

  // Escape released the first panel, so the Close button needs a new one.
  QPointer<QDialog> again(AppAboutPanel::show());
  ASSERT_TRUE(again);
  ASSERT_TRUE(test::waitForQt([&] { return again->isVisible(); }));
  again->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Close)->click();
  EXPECT_TRUE(test::waitForQt([&] { return again.isNull(); })) << "Close closes and releases the panel";
}

}  // namespace
}  // namespace orvane
