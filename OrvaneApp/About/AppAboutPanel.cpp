#include "OrvaneApp/About/AppAboutPanel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "OrvaneApp/Menu/TrayIcons.h"
#include "OrvaneKit/Support/BuildInfo.h"

namespace orvane::AppAboutPanel {
namespace {

QString html(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toHtmlEscaped();
}

QString link(std::string_view text, std::string_view url) {
  return QStringLiteral("<a href=\"%1\">%2</a>").arg(html(url), html(text));
}

// One line of the credits. pre-wrap keeps the double blanks around the dot.
QString paragraph(const QString& content) {
  return QStringLiteral("<p align=\"center\" style=\"margin-top:0; margin-bottom:6px; white-space:pre-wrap;\">%1</p>")
      .arg(content);
}

QPointer<QDialog> gOpenPanel;

}  // namespace

std::string_view webPageAddress() { return buildinfo::webPageAddress; }

QString credits(const std::vector<ThirdPartyLicense>& rows, std::string_view webAddress) {
  QString text = QStringLiteral("<div style=\"font-size:11pt;\">");
  if (!webAddress.empty()) {
    // The line break inside the paragraph leaves one empty line before the list.
    text += paragraph(QStringLiteral("Updates &amp; info: ") + link(webAddress, webAddress) + QStringLiteral("<br/>"));
  }
  if (rows.empty()) {
    text += paragraph(QStringLiteral("No bundled third-party libraries."));
  } else {
    text += paragraph(QStringLiteral("<b>Bundled open-source libraries</b>"));
    for (const ThirdPartyLicense& row : rows) {
      text += paragraph(link(row.name, row.url) + QStringLiteral("  ·  ") + html(row.license));
    }
  }
  text += QStringLiteral("</div>");
  return text;
}

QDialog* make(QWidget* parent) {
  const std::string name = AppIdentity::displayName();
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("AppAboutPanel"));
  dialog->setWindowTitle(QStringLiteral("About ") + QString::fromStdString(name));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(false);

  // Icon, name and version keep their size at the top; the notices take every
  // pixel a resize adds, in a scroll area, so no gaps open between the rows.
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(6);

  auto* icon = new QLabel(dialog);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(trayIcon(true).pixmap(64, 64));
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);

  auto* title = new QLabel(QString::fromStdString(name), dialog);
  title->setObjectName(QStringLiteral("name"));
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  title->setFont(bold);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);

  auto* version = new QLabel(QStringLiteral("Version ") + QString::fromStdString(AppIdentity::version()), dialog);
  version->setObjectName(QStringLiteral("version"));
  version->setAlignment(Qt::AlignCenter);
  layout->addWidget(version);
  layout->addSpacing(6);

  auto* body = new QLabel(credits(AppIdentity::bundledLicenses(name), webPageAddress()));
  body->setObjectName(QStringLiteral("credits"));
  body->setTextFormat(Qt::RichText);
  body->setOpenExternalLinks(true);
  body->setTextInteractionFlags(Qt::TextBrowserInteraction);
  body->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  body->setWordWrap(true);
  body->setContentsMargins(8, 8, 8, 8);
  QFont small = body->font();
  small.setPointSize(11);
  body->setFont(small);

  auto* scroll = new QScrollArea(dialog);
  scroll->setObjectName(QStringLiteral("creditsScroll"));
  scroll->setWidget(body);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumHeight(220);
  layout->addWidget(scroll, 1);

  // Close, and Escape through the dialog's reject, both close the window.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  buttons->setObjectName(QStringLiteral("buttons"));
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  QObject::connect(dialog, &QDialog::rejected, dialog, &QDialog::close);
  layout->addWidget(buttons);

  dialog->resize(460, 520);
  return dialog;
}

QDialog* show() {
  if (!gOpenPanel) gOpenPanel = make();
  gOpenPanel->show();
  gOpenPanel->raise();
  gOpenPanel->activateWindow();
  return gOpenPanel;
}

}  // namespace orvane::AppAboutPanel
