/*
 * Builds the widgets of the Models pane: a section per modality, the model rows inside it and the
 * editor of its API endpoint. Data flows one way: the view model emits changed, each section
 * rebuilds its rows from scratch, and the endpoint editor refills only if its stored endpoint
 * differs from the one it last loaded. User actions go back through the view model's callbacks,
 * which are checked for being empty before each call. Rows are therefore short-lived and keep no
 * state of their own, while the editor lives as long as its section and keeps what is being typed.
 */
#include "OrvaneApp/ModelManager/ModelManagerViews.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

#include "OrvaneKit/Features/ModelSelection.h"
#include "OrvaneKit/Models/ModelStorage.h"

namespace orvane {
namespace {

// Takes the length from the view, so the text need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Scales whatever font the label already has, so a 10 point font becomes 8.5. Calling it twice on
// one label would shrink the text twice.
void makeCaption(QLabel* label) {
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
}

// Smaller text in the secondary colour; long messages wrap within the pane.
QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  makeCaption(label);
  label->setWordWrap(true);
  return label;
}

// One line that gives way to its neighbours: drawn cut with an ellipsis when
// the row is narrow, whole in the tooltip then. Its text stays whole.
class ElidedLabel final : public QLabel {
 public:
  // The Ignored policy makes the layout disregard the text's width, so a long name cannot widen
  // the pane. The label gets only the width that is left, which is why its layout needs a stretch
  // factor.
  ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  // Without the zero width, the full text would still set a minimum for the row. The height stays
  // the label's own.
  QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
  bool isCut() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Whether the text is cut depends on the width, so the tooltip is decided again at each
    // resize.
    setToolTip(isCut() ? text() : QString());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area = contentsRect();
    // Drawing through the style keeps the disabled look of the text when the select button is
    // disabled. The elided string exists only for this paint, so text() still returns the whole
    // name.
    style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                          fontMetrics().elidedText(text(), Qt::ElideRight, area.width()), foregroundRole());
  }
};

bool hasAction(const ModelRow& row, ModelRowAction action) {
  return std::find(row.actions.begin(), row.actions.end(), action) != row.actions.end();
}

}  // namespace

// ---- EndpointFields ----

EndpointFields::EndpointFields(ModelManagerModel& model, ModelModality modality, BackendCategory category,
                               QWidget* parent)
    : QWidget(parent), model_(model), modality_(modality), category_(category) {
  // The order in which items join this layout matters: caption, local rows, remote rows, then the
  // common form. layoutForCategory finds the form by its position, index 3.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  caption_ = caption(QString(), this);
  layout->addWidget(caption_);

  // Local and remote fields sit in separate containers so that one call shows or hides a whole
  // group. Hidden fields keep their text.
  localRows_ = new QWidget(this);
  auto* local = new QFormLayout(localRows_);
  local->setContentsMargins(0, 0, 0, 0);
  resolved_ = new QLabel(localRows_);
  resolved_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setWeight(QFont::Medium);
  resolved_->setFont(mono);
  local->addRow(QStringLiteral("Resolved URL"), resolved_);
  scheme_ = new QComboBox(localRows_);
  scheme_->addItems({QStringLiteral("http"), QStringLiteral("https")});
  local->addRow(QStringLiteral("Scheme"), scheme_);
  port_ = new QLineEdit(localRows_);
  port_->setPlaceholderText(QStringLiteral("1234"));
  local->addRow(QStringLiteral("Port"), port_);
  path_ = new QLineEdit(localRows_);
  path_->setPlaceholderText(QStringLiteral("/v1"));
  local->addRow(QStringLiteral("Root path"), path_);
  layout->addWidget(localRows_);

  remoteRows_ = new QWidget(this);
  auto* remote = new QFormLayout(remoteRows_);
  remote->setContentsMargins(0, 0, 0, 0);
  baseURL_ = new QLineEdit(remoteRows_);
  baseURL_->setPlaceholderText(QStringLiteral("https://api.openai.com/v1"));
  remote->addRow(QStringLiteral("Base URL"), baseURL_);
  layout->addWidget(remoteRows_);

  auto* common = new QFormLayout();
  modelID_ = new QLineEdit(this);
  common->addRow(QStringLiteral("Model id"), modelID_);
  apiKey_ = new QLineEdit(this);
  // The key is shown masked only and never logged.
  apiKey_->setEchoMode(QLineEdit::Password);
  common->addRow(QStringLiteral("API key"), apiKey_);
  layout->addLayout(common);

  error_ = caption(QString(), this);
  error_->setObjectName(QStringLiteral("endpointError"));
  error_->hide();
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  save_ = new QPushButton(QStringLiteral("Save Endpoint"), this);
  buttons->addWidget(save_);
  layout->addLayout(buttons);
  layout->addWidget(error_);
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
  // Control for Command: Ctrl+Return saves from any field of the editor.
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
  // Limits the shortcut to the editor that holds the focus. With Qt's default window-wide context,
  // several editors in one window would claim the same keys and the shortcut would become
  // ambiguous.
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  connect(shortcut, &QShortcut::activated, this, [this] { save(); });

  // Connected before load() runs below, so filling the fields also refreshes the resolved URL.
  for (QLineEdit* edit : {port_, path_}) connect(edit, &QLineEdit::textChanged, this, [this] { updateResolved(); });
  connect(scheme_, &QComboBox::currentTextChanged, this, [this] { updateResolved(); });
  // The editor refills when the stored endpoint changes (not for the first value).
  connect(&model_, &ModelManagerModel::changed, this, [this] {
    // The signal also fires for unrelated changes such as download progress. Comparing with the
    // endpoint last loaded keeps those from wiping out text that is being typed and not yet saved.
    auto it = model_.endpoints().find(modality_);
    const APIEndpointConfig now = it == model_.endpoints().end() ? APIEndpointConfig::empty() : it->second;
    if (loaded_ && *loaded_ != now) load();
  });
  // Runs once all fields and layouts exist, because it reaches into them. setCategory cannot do
  // this first pass, since it returns early when the category is unchanged.
  layoutForCategory();
  load();
}

// The section calls this at each rebuild while an API category is shown, so an unchanged category
// costs nothing. A real change swaps the visible fields and labels but leaves the typed values,
// and saves nothing.
void EndpointFields::setCategory(BackendCategory category) {
  if (category == category_) return;
  category_ = category;
  layoutForCategory();
}

void EndpointFields::layoutForCategory() {
  const bool local = category_ == BackendCategory::localAPI;
  caption_->setText(local ? QStringLiteral("Local server on this machine — the host is always localhost.")
                          : QStringLiteral("Remote OpenAI-compatible provider, over the network."));
  localRows_->setVisible(local);
  remoteRows_->setVisible(!local);
  // The example is a model of the kind the endpoint serves: a speech engine
  // transcribes, the others look at screenshots.
  if (modality_ == ModelModality::speechToText) {
    modelID_->setPlaceholderText(local ? QStringLiteral("e.g. whisper-large-v3") : QStringLiteral("e.g. whisper-1"));
  } else {
    modelID_->setPlaceholderText(local ? QStringLiteral("e.g. qwen2-vl-7b") : QStringLiteral("e.g. gpt-4o-mini"));
  }
  // Index 3 is the common form, after the caption and the two row containers. An item inserted
  // before it would shift the index, and the key's label would then silently stop following the
  // category.
  auto* form = qobject_cast<QFormLayout*>(modelID_->parentWidget()->layout()->itemAt(3)->layout());
  if (form) {
    if (auto* label = qobject_cast<QLabel*>(form->labelForField(apiKey_))) {
      label->setText(local ? QStringLiteral("API key (if needed)") : QStringLiteral("API key"));
    }
  }
  updateResolved();
}

std::optional<std::string> EndpointFields::composedLocalURL() const {
  const QString portText = port_->text();
  int port = 1234;
  if (!portText.isEmpty()) {
    // Digits only: "1234@host.example" must not move the host off localhost.
    bool number = true;
    for (QChar c : portText) number = number && c >= QChar('0') && c <= QChar('9');
    // The limit of five digits keeps toInt from overflowing. Text that fails either test becomes
    // 0, which the range check below rejects along with a typed "0"; "65536" passes the length
    // test and fails the range.
    const int value = number && portText.size() <= 5 ? portText.toInt() : 0;
    if (value < 1 || value > 65535) return std::nullopt;
    port = value;
  }
  QString path = path_->text().isEmpty() ? QStringLiteral("/v1") : path_->text();
  if (!path.startsWith('/')) path.prepend('/');
  QUrl url;
  url.setScheme(scheme_->currentText());
  url.setHost(QStringLiteral("localhost"));
  url.setPort(port);
  // Decoded mode treats the text as literal path characters, so a typed "?" is encoded as %3F and
  // cannot start a query.
  url.setPath(path, QUrl::DecodedMode);
  return url.toString(QUrl::FullyEncoded).toStdString();
}

// The dash stands for a port that save() would refuse, so the problem shows while typing and
// before any error message.
void EndpointFields::updateResolved() {
  const auto url = composedLocalURL();
  resolved_->setText(url ? qs(*url) : QStringLiteral("—"));
}

void EndpointFields::load() {
  auto it = model_.endpoints().find(modality_);
  const APIEndpointConfig endpoint = it == model_.endpoints().end() ? APIEndpointConfig::empty() : it->second;
  // Recorded before the fields are filled: this is the value the changed handler compares against
  // to decide whether a refill is needed.
  loaded_ = endpoint;
  apiKey_->setText(qs(endpoint.apiKey));
  modelID_->setText(qs(endpoint.model));
  baseURL_->setText(qs(endpoint.baseURL));
  // The one stored base URL fills both groups: the remote field gets it unchanged, and the local
  // fields get its scheme, port and path. The host is not carried over to the local fields.
  const QUrl url(qs(endpoint.baseURL), QUrl::StrictMode);
  if (!endpoint.baseURL.empty() && url.isValid()) {
    scheme_->setCurrentText(url.scheme().isEmpty() ? QStringLiteral("http") : url.scheme());
    // port() is -1 when the URL names none. The field is then left empty, and composedLocalURL
    // falls back to 1234.
    port_->setText(url.port() >= 0 ? QString::number(url.port()) : QString());
    path_->setText(url.path());
  } else if (endpoint.baseURL.empty()) {
    scheme_->setCurrentText(QStringLiteral("http"));
    port_->clear();
    path_->clear();
  }
  // An error about a refused port belongs to the old text, so a refill removes it.
  error_->hide();
  updateResolved();
}

void EndpointFields::save() {
  std::string base;
  // The visible category decides which group supplies the base URL. The key and model id come from
  // the fields that both categories share.
  if (category_ == BackendCategory::localAPI) {
    const auto url = composedLocalURL();
    if (!url) {
      error_->setText(QStringLiteral("Not saved: the port must be a number from 1 to 65535."));
      error_->show();
      return;
    }
    base = *url;
  } else {
    base = baseURL_->text().toStdString();
  }
  error_->hide();
  APIEndpointConfig endpoint;
  endpoint.baseURL = base;
  endpoint.apiKey = apiKey_->text().toStdString();
  endpoint.model = modelID_->text().toStdString();
  // The fields are not marked as loaded here. If the callback leads to a changed stored endpoint,
  // the changed handler sees the difference and reloads the editor from it.
  if (model_.onSaveEndpoint) model_.onSaveEndpoint(modality_, endpoint);
}

// ---- ModelRowView ----

std::string ModelRowView::detail(const ModelRow& row) {
  std::vector<std::string> parts;
  // An empty selection label is left out so that the line does not begin with a separator. The run
  // location and the status follow in fixed order.
  if (!row.selectionLabel().empty()) parts.push_back(row.selectionLabel());
  parts.push_back(row.runsText());
  parts.push_back(row.status.menuLabel());
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : " · ") + part;
  return text;
}

std::string ModelRowView::downloadButtonTitle(const ModelRow& row) {
  // Failure is tested first, so a failed model offers "Retry" even when its size is known. An
  // expected size below 1 counts as unknown and is left off the button.
  if (row.status.kind() == ModelStatus::Kind::failed) return "Retry";
  return row.expectedBytes < 1 ? "Download" : "Download " + ModelStorage::humanSize(row.expectedBytes);
}

Alert ModelRowView::deleteConfirmation(const ModelRow& row) {
  Alert alert;
  alert.style = Alert::Style::warning;
  alert.messageText = "Delete " + row.displayName + "?";
  alert.informativeText = row.sharesDiskKey
                              ? "Removes the downloaded files. NOTE: another model shares these files, so deleting "
                                "removes it from disk too. You can re-download any time."
                              : "Removes the downloaded files. You can re-download it any time.";
  // The order is part of the contract with the delete handler, which goes ahead only when the
  // presenter returns 0, the index of the first button.
  alert.buttons = {"Delete " + row.sizeText(), "Cancel"};
  return alert;
}

// Builds a snapshot of one row and never updates it; the section replaces the whole widget when
// the model changes. The row may be gone once the constructor returns, so the click handlers copy
// the id and whatever else they need. The view model is captured by reference and must outlive the
// widget.
ModelRowView::ModelRowView(const ModelRow& row, ModelManagerModel& model, std::shared_ptr<AlertPresenting> alerts,
                           QWidget* parent)
    : QWidget(parent) {
  setObjectName(QString::fromStdString(row.id));
  // The row, and under it the message of its last action, which may be long.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 2, 0, 2);
  column->setSpacing(2);
  auto* layout = new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  column->addLayout(layout);
  const bool downloading = model.isDownloading(row.id);

  select_ = new QPushButton(this);
  select_->setObjectName(QStringLiteral("select"));
  // The active row stays enabled although it may have no use action, so that it does not look
  // greyed out; its click handler simply does nothing. During a download the row cannot be chosen
  // at all.
  select_->setFlat(true);
  // A model that cannot run here is listed but cannot be chosen.
  select_->setEnabled(!downloading && (row.isSelected || hasAction(row, ModelRowAction::use)));
  // The indicator and texts are laid out inside the button itself, so the whole area acts as one
  // click target.
  auto* label = new QHBoxLayout(select_);
  label->setSpacing(10);
  auto* indicator = new QLabel(qs(row.isSelected ? "◉" : "○"), select_);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  // One line each, so the row keeps its height: a narrow pane cuts them,
  // with the whole text in the tooltip.
  auto* name = new ElidedLabel(qs(row.displayName), select_);
  name->setObjectName(QStringLiteral("name"));
  QFont medium = name->font();
  medium.setWeight(QFont::Medium);
  name->setFont(medium);
  auto* detailLabel = new ElidedLabel(qs(detail(row)), select_);
  makeCaption(detailLabel);
  detailLabel->setObjectName(QStringLiteral("detail"));
  texts->addWidget(name);
  // Where the files come from, under the name it goes by.
  if (!row.sourceID.empty()) {
    auto* source = new ElidedLabel(qs(row.sourceID), select_);
    source->setObjectName(QStringLiteral("source"));
    makeCaption(source);
    texts->addWidget(source);
  }
  texts->addWidget(detailLabel);
  label->addWidget(indicator);
  label->addLayout(texts, 1);
  // A push button takes its size hint from its own text and icon and ignores a layout placed
  // inside it. Without this minimum, the two or three lines of text would be squeezed into the
  // height of an ordinary button.
  select_->setMinimumHeight(label->sizeHint().height());
  layout->addWidget(select_, 1);
  const std::string id = row.id;
  const bool selected = row.isSelected;
  connect(select_, &QPushButton::clicked, this, [&model, id, selected] {
    if (!selected && model.onUse) model.onUse(id);
  });

  if (downloading) {
    auto it = model.progress().find(row.id);
    if (it != model.progress().end()) {
      auto* bar = new QProgressBar(this);
      bar->setObjectName(QStringLiteral("progress"));
      // A thousand steps let the bar move between whole percents: a fraction of 0.426 sets the bar
      // to 426, while the label beside it reads 43%.
      bar->setRange(0, 1000);
      bar->setValue(static_cast<int>(std::lround(it->second * 1000)));
      bar->setTextVisible(false);
      bar->setFixedWidth(70);
      layout->addWidget(bar);
      auto* percent = caption(QString::number(std::lround(it->second * 100)) + "%", this);
      percent->setObjectName(QStringLiteral("percent"));
      layout->addWidget(percent);
    } else {
      // A download without a progress entry has no known fraction, so the bar only shows activity.
      // It keeps the same width and object name as the measured one.
      auto* busy = new QProgressBar(this);
      busy->setObjectName(QStringLiteral("progress"));
      busy->setRange(0, 0);  // busy
      busy->setTextVisible(false);
      busy->setFixedWidth(70);
      layout->addWidget(busy);
      auto* dots = caption(QStringLiteral("…"), this);
      dots->setObjectName(QStringLiteral("percent"));
      layout->addWidget(dots);
    }
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    layout->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, [&model, id] {
      if (model.onCancelDownload) model.onCancelDownload(id);
    });
    // A downloading row ends here: its only control is Cancel, and no message, disk size, download
    // or delete button is built.
    return;
  }
  // Goes into the outer column, not the row's own line, so a long text can wrap across the full
  // width.
  if (auto message = model.rowMessage(row.id)) {
    auto* why = caption(qs(*message), this);
    why->setObjectName(QStringLiteral("message"));
    why->setWordWrap(true);
    why->setContentsMargins(28, 0, 0, 0);  // under the name, past the indicator
    column->addWidget(why);
  }
  if (row.onDiskBytes >= 1) {
    auto* size = caption(qs(row.sizeText() + " on disk"), this);
    size->setObjectName(QStringLiteral("size"));
    size->setWordWrap(false);
    layout->addWidget(size);
  }
  if (hasAction(row, ModelRowAction::download)) {
    auto* download = new QPushButton(qs(downloadButtonTitle(row)), this);
    download->setObjectName(QStringLiteral("download"));
    layout->addWidget(download);
    connect(download, &QPushButton::clicked, this, [&model, id] {
      if (model.onDownload) model.onDownload(id);
    });
  }
  if (hasAction(row, ModelRowAction::deleteFiles)) {
    auto* remove = new QPushButton(QStringLiteral("Delete"), this);
    remove->setObjectName(QStringLiteral("delete"));
    layout->addWidget(remove);
    // Composed now, while the row is still valid, and copied into the handler together with a
    // shared reference to the presenter.
    const Alert confirmation = deleteConfirmation(row);
    connect(remove, &QPushButton::clicked, this, [&model, id, alerts, confirmation] {
      // The tests run left to right, so without a presenter nothing is deleted, and onDelete runs
      // only after the first button was chosen.
      if (alerts && alerts->present(confirmation) == 0 && model.onDelete) model.onDelete(id);
    });
  }
}

// ---- ModalitySection ----

ModalitySection::ModalitySection(ModelManagerModel& model, ModelModality modality,
                                 std::shared_ptr<AlertPresenting> alerts, std::string header, QWidget* parent)
    // A group box reads "&" as a shortcut mark: "Backend & model" keeps its ampersand.
    : QGroupBox(qs(header).replace(QChar('&'), QStringLiteral("&&")), parent),
      model_(model),
      modality_(modality),
      alerts_(std::move(alerts)),
      header_(qs(header)) {
  auto* layout = new QVBoxLayout(this);
  pickerRow_ = new QWidget(this);
  auto* pickerLayout = new QHBoxLayout(pickerRow_);
  pickerLayout->setContentsMargins(0, 0, 0, 0);
  pickerLayout->setSpacing(0);
  picker_ = new QButtonGroup(this);
  picker_->setExclusive(true);
  // The numeric value of the category serves as the button id. The click handler casts it back,
  // and rebuild() uses it to find the segment to check.
  for (BackendCategory category : ModelSelection::availableCategories(modality)) {
    auto* segment = new QToolButton(pickerRow_);
    segment->setText(qs(pickerLabel(category)));
    segment->setCheckable(true);
    segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pickerLayout->addWidget(segment);
    picker_->addButton(segment, static_cast<int>(category));
  }
  // idClicked fires for clicks but not for setChecked, so the check that rebuild() sets does not
  // come back here as a choice.
  connect(picker_, &QButtonGroup::idClicked, this, [this](int id) {
    const auto category = static_cast<BackendCategory>(id);
    model_.setViewedCategory(modality_, category);
    // Picking an API category also asks for it to be configured. Another category is only viewed,
    // and the configuration waits until a row in it is chosen.
    if (isAPICategory(category) && model_.onSetCategory) model_.onSetCategory(modality_, category);
  });
  layout->addWidget(pickerRow_);
  // The starting category is provisional, since rebuild() sets the right one before the editor is
  // needed.
  editor_ = new EndpointFields(model_, modality_, BackendCategory::localAPI, this);
  layout->addWidget(editor_);
  rows_ = new QWidget(this);
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(rows_);
  empty_ = caption(QString(), this);
  layout->addWidget(empty_);
  status_ = caption(QString(), this);
  status_->setObjectName(QStringLiteral("status"));
  layout->addWidget(status_);
  endpointNote_ = caption(QString(), this);
  endpointNote_->setObjectName(QStringLiteral("endpointNote"));
  endpointNote_->setWordWrap(true);
  layout->addWidget(endpointNote_);
  // Any change to the view model, down to one progress step, rebuilds the section, so pointers to
  // row widgets must not be kept across changes.
  connect(&model_, &ModelManagerModel::changed, this, [this] { rebuild(); });
  rebuild();
}

// Without an endpoint state for this modality there is nothing to show, and rebuild() hides the
// section. A viewed category wins over the configured one, so browsing survives a refresh.
std::optional<BackendCategory> ModalitySection::shownCategory() const {
  const EndpointEditorState* state = nullptr;
  for (const auto& editor : model_.viewState().endpoints) {
    if (editor.modality == modality_) {
      state = &editor;
      break;
    }
  }
  if (!state) return std::nullopt;
  auto viewed = model_.viewedCategory().find(modality_);
  return viewed != model_.viewedCategory().end() ? viewed->second : state->selectedCategory;
}

void ModalitySection::rebuild() {
  const auto shown = shownCategory();
  setVisible(shown.has_value());
  // A hidden section keeps its old rows until a later rebuild finds a category again.
  if (!shown) return;
  if (QAbstractButton* segment = picker_->button(static_cast<int>(*shown))) segment->setChecked(true);
  const bool api = isAPICategory(*shown);
  editor_->setVisible(api);
  if (api) editor_->setCategory(*shown);
  // takeAt removes the layout item but does not destroy the row widget, so both are deleted.
  // Taking index 0 each time works because the remaining items move up.
  while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  int count = 0;
  // API categories have no rows, since the editor takes their place. Otherwise the modality's rows
  // are filtered by category, and the count decides whether the empty text appears.
  if (!api) {
    for (const ModelRow& row : model_.rows(modality_)) {
      if (row.category != *shown) continue;
      rowsLayout_->addWidget(new ModelRowView(row, model_, alerts_, rows_));
      ++count;
    }
  }
  rows_->setVisible(!api);
  empty_->setVisible(!api && count == 0);
  empty_->setText(QStringLiteral("No ") + qs(pickerLabel(*shown)).toLower() + QStringLiteral(" model available."));
  // A message about one modality stays in its own section.
  const auto& message = model_.statusMessage();
  // A message with no modality appears in each section that is shown.
  const bool ours = !model_.statusModality() || *model_.statusModality() == modality_;
  status_->setVisible(ours && message && !message->empty());
  status_->setText(ours && message ? qs(*message) : QString());
  // Dictation with an endpoint backend but no endpoint uses the built-in recogniser.
  std::optional<std::string> note;
  // The note follows the configured category, not the viewed one, so it stays put while the user
  // browses other categories. For modalities other than speech to text the loop finds nothing and
  // the note stays hidden.
  for (const auto& editor : model_.viewState().endpoints) {
    if (editor.modality != modality_ || modality_ != ModelModality::speechToText) continue;
    if (isAPICategory(editor.selectedCategory) && !editor.api.isConfigured()) {
      note = std::string(pickerLabel(editor.selectedCategory)) + " \u2014 no endpoint set; using the built-in recogniser";
    }
    break;
  }
  endpointNote_->setVisible(note.has_value());
  endpointNote_->setText(note ? qs(*note) : QString());
}

}  // namespace orvane
