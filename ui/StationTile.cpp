/*
 * A socket's tile in the station window, with the functions that word a port's state for it.
 * DescribeRow turns a station::PortSnapshot, the next-unit mode and the file count into TileTexts:
 * a sentence, the badge look and word, packets, rate, time left, counts, and whether the tile is
 * loading or asking. Show writes those texts into the widgets and enables Start and Stop.
 * DescribeEnd words a finished unit for ShowEnd's "Last:" line. The coloured edge, the badge and
 * the progress bar all use LookColour of the badge's look, so the whole tile changes colour
 * together.
 */
#include "ui/StationTile.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/Events.h"
#include "unit/Durations.h"

namespace irdload::ui {
namespace {

using station::PortPhase;

// Width of the coloured edge that repeats the badge's colour down the tile.
constexpr int kEdgePx = 6;
// A tile is laid out no narrower than this many average characters.
constexpr int kMinimumChars = 48;

// A phase as a tile's sentence: the station's words, in the operator's language.
QString Sentence(PortPhase phase) {
  // The plain sentence per phase. DescribeRow uses it for some phases and words the waiting, done,
  // halted and suspect phases itself.
  switch (phase) {
    case PortPhase::WaitingForAdapter:
      return StationTile::tr("Waiting for the adapter");
    case PortPhase::WaitingForNextUnit:
      return StationTile::tr("Waiting for the next unit");
    case PortPhase::WaitingForUnitId:
      return StationTile::tr("Waiting for the unit's id");
    case PortPhase::Calling:
      return StationTile::tr("Calling the IRD");
    case PortPhase::SendingHeader:
      return StationTile::tr("Sending the header");
    case PortPhase::Transferring:
      return StationTile::tr("Loading");
    case PortPhase::Terminating:
      return StationTile::tr("Finishing");
    case PortPhase::Done:
      return StationTile::tr("Done");
    case PortPhase::Halted:
      return StationTile::tr("Halted");
    case PortPhase::WaitingForAcknowledgement:
      return StationTile::tr("Suspect: waiting for the operator");
  }
  return {};
}

// first is true while the port's unit counter is still 0, so the very first prompt says "a unit"
// instead of "the next unit".
QString NextUnitText(station::NextUnit mode, bool first) {
  switch (mode) {
    case station::NextUnit::Prompt:
      return first ? StationTile::tr("Press Start to load a unit")
                   : StationTile::tr("Press Start for the next unit");
    case station::NextUnit::Replug:
      return StationTile::tr("Replug the adapter for the next unit, or press Start");
    case station::NextUnit::Quiet:
      return StationTile::tr("Waiting for the IRD to go quiet, or press Start");
  }
  return {};
}

QString ReasonText(FailureReason reason) {
  switch (reason) {
    case FailureReason::None:
      return {};
    case FailureReason::IrdReportedFailure:
      return StationTile::tr("the IRD reported failure");
    case FailureReason::OutOfStep:
      return StationTile::tr("out of step with the IRD");
    case FailureReason::HeaderRejected:
      return StationTile::tr("the header was refused");
    case FailureReason::PacketRejected:
      return StationTile::tr("a packet was refused");
    case FailureReason::SecondFileNotLoaded:
      return StationTile::tr("the second file did not load");
    case FailureReason::AdapterDisconnected:
      return StationTile::tr("the adapter was disconnected");
    case FailureReason::AnswersNotHeard:
      return StationTile::tr("the IRD did not hear the answers");
    case FailureReason::LineErrors:
      return StationTile::tr("the line's errors may have reached it");
  }
  return {};
}

// Waiting for the operator, the badge tells how the last unit went (until the next starts).
TileLook LookAfter(const std::optional<station::LastUnit>& last) {
  // The checks run in order: no last unit means waiting, a loaded one means Loaded, then Suspect,
  // then Stopped, and every other outcome shows as Failed.
  if (!last) return TileLook::WaitingForUnit;
  if (last->loaded) return TileLook::Loaded;
  if (last->outcome.kind == OutcomeKind::Suspect) return TileLook::Suspect;
  return last->outcome.kind == OutcomeKind::Stopped ? TileLook::Stopped : TileLook::Failed;
}

QString LookWord(TileLook look) {
  switch (look) {
    case TileLook::Loading:
      return StationTile::tr("Loading");
    case TileLook::Loaded:
      return StationTile::tr("Loaded");
    case TileLook::Failed:
      return StationTile::tr("Failed");
    case TileLook::Suspect:
      return StationTile::tr("Suspect");
    case TileLook::Stopped:
      return StationTile::tr("Stopped");
    case TileLook::WaitingForAdapter:
      return StationTile::tr("No adapter");
    case TileLook::WaitingForUnit:
      return StationTile::tr("Waiting");
  }
  return {};
}

// A one-line text cut with an ellipsis where the room ends, rather than clipped mid-letter.
class ElidedLabel final : public QLabel {
 public:
  ElidedLabel(const QString& text, Qt::Alignment alignment, QWidget* parent)
      : QLabel(text, parent), alignment_(alignment) {
    // An ignored horizontal policy lets a long name shrink with the tile instead of widening it.
    // The tooltip still carries the whole text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(text);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The pen follows the enabled state because this paintEvent replaces QLabel's own painting,
    // and the disabled device label must still look greyed.
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    // Middle elision keeps both the start and the end of a long device path visible.
    p.drawText(rect(), alignment_ | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideMiddle, width()));
  }

 private:
  const Qt::Alignment alignment_;
};

}  // namespace

TileTexts DescribeRow(const station::PortSnapshot& r, station::NextUnit mode, int files,
                      std::chrono::steady_clock::time_point now) {
  // loading marks phases where the unit is being worked on, and asking marks phases that wait for
  // the operator's Start. Show uses both flags to enable the buttons.
  TileTexts t;
  switch (r.phase) {
    case PortPhase::WaitingForAdapter:
      t.state = Sentence(r.phase);
      t.look = TileLook::WaitingForAdapter;
      break;
    case PortPhase::WaitingForNextUnit:
      t.state = NextUnitText(mode, r.unit == 0);
      t.asking = true;
      t.look = LookAfter(r.last);
      break;
    case PortPhase::WaitingForUnitId:
      t.state = StationTile::tr("Scan or type the unit's id");
      t.look = TileLook::WaitingForUnit;
      break;
    case PortPhase::Calling:
    case PortPhase::SendingHeader:
    case PortPhase::Terminating:
      t.state = Sentence(r.phase);
      t.loading = true;
      t.look = TileLook::Loading;
      break;
    case PortPhase::Transferring:
      // With a pair of files the sentence counts them. For example, r.file 2 of 2 files reads
      // "Loading file 2 of 2".
      t.state =
          files > 1
              ? StationTile::tr("%1 file %2 of %3").arg(Sentence(r.phase)).arg(r.file).arg(files)
              : Sentence(r.phase);
      t.loading = true;
      t.look = TileLook::Loading;
      break;
    case PortPhase::Done:
      // A port that is done is shown to the operator as stopped, with the Stopped look.
      t.state = StationTile::tr("Stopped");
      t.look = TileLook::Stopped;
      break;
    case PortPhase::Halted:
      t.state = StationTile::tr("Halted: %1").arg(QString::fromStdString(r.detail));
      t.look = TileLook::Failed;
      break;
    case PortPhase::WaitingForAcknowledgement:
      t.state = StationTile::tr("Suspect unit: set it aside, then press Start");
      t.asking = true;
      t.look = TileLook::Suspect;
      break;
  }
  t.word = LookWord(t.look);
  // Packet figures appear only while loading and once the packet total is known. Otherwise those
  // fields stay empty.
  if (t.loading && r.packets > 0) {
    t.packets = StationTile::tr("Packets %1 of %2").arg(r.packetsDone).arg(r.packets);
    const station::TransferPace pace = station::PaceOf(r, now);
    if (pace.bytesPerSecond > 0) {
      // Bytes per second shown in KiB with one decimal: 1536 B/s reads "1.5 KiB/s".
      t.rate = StationTile::tr("%1 KiB/s").arg(pace.bytesPerSecond / 1024.0, 0, 'f', 1);
    }
    // A negative secondsLeft leaves the field empty.
    if (pace.secondsLeft >= 0) {
      t.left = StationTile::tr("%1 left").arg(QString::fromStdString(
          unit::MinutesSeconds(std::chrono::duration<double>(pace.secondsLeft))));
    }
  }
  // An operator's Stop is no fault of the unit: it has its own count.
  t.counts = StationTile::tr("Loaded %1 · Failed %2 · Stopped %3")
                 .arg(r.ok)
                 .arg(r.failed - std::min(r.stopped, r.failed))
                 .arg(r.stopped);
  // Suspect units are neither loaded nor failed: counted apart once there is one.
  if (r.suspect > 0) {
    t.counts = StationTile::tr("Loaded %1 · Suspect %2 · Failed %3 · Stopped %4")
                   .arg(r.ok)
                   .arg(r.suspect)
                   .arg(r.failed - std::min(r.stopped, r.failed))
                   .arg(r.stopped);
  }
  return t;
}

QString DescribeEnd(const unit::UnitEnded& e) {
  // A unit is named by its id when it has one, and by its number otherwise ("unit 4").
  const QString unit =
      e.unitId.empty() ? StationTile::tr("unit %1").arg(e.unit) : QString::fromStdString(e.unitId);
  // An uncounted end is worded the same whatever its outcome.
  if (!e.counted) return StationTile::tr("No IRD answered");
  QString text;
  switch (e.outcome.kind) {
    case OutcomeKind::Success:
      // Success and suspect return here, so they never get the "trying again" suffix. A suspect
      // shows its risk in scientific form, or "?" when there are no line figures.
      return StationTile::tr("Loaded %1").arg(unit);
    case OutcomeKind::Suspect:
      return StationTile::tr("Loaded %1, suspect: risk %2")
          .arg(unit, e.line ? QString::fromStdString(unit::Scientific(e.line->risk)) : "?");
    case OutcomeKind::Stopped:
      text = StationTile::tr("Stopped %1").arg(unit);
      break;
    case OutcomeKind::NoResponse:
      text = StationTile::tr("No response from %1").arg(unit);
      break;
    case OutcomeKind::FileRefused:
      // A unit that counts with nothing sent: the catalogue's refusal (UnitResult).
      text =
          StationTile::tr("Failed %1: %2").arg(unit, StationTile::tr("refused by the catalogue"));
      break;
    // Any other outcome is a failure, with the reason appended when the engine gave one.
    default:
      text = e.outcome.reason != FailureReason::None
                 ? StationTile::tr("Failed %1: %2").arg(unit, ReasonText(e.outcome.reason))
                 : StationTile::tr("Failed %1").arg(unit);
      break;
  }
  // A non-final end means the unit is retried, so the outcome gets ", trying again" after it.
  if (!e.final) text = StationTile::tr("%1, trying again").arg(text);
  return text;
}

StationTile::StationTile(const QString& label, const QString& device, QWidget* parent)
    : QFrame(parent) {
  setFrameShape(QFrame::StyledPanel);
  // Focus lands here when a pressed button loses its use; the keyboard goes on from here.
  setFocusPolicy(Qt::ClickFocus);
  badge_ = new StateBadge(this);
  badge_->setObjectName(QStringLiteral("badge"));
  auto* title = new ElidedLabel(label, Qt::AlignLeft, this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* where = new ElidedLabel(device, Qt::AlignRight, this);
  where->setEnabled(false);  // greyed: the detail, not the name
  state_ = new QLabel(this);
  state_->setObjectName(QStringLiteral("state"));
  state_->setWordWrap(true);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 1000);  // permille: a file may be larger than an int counts
  progress_->setTextVisible(true);
  progress_->setFormat(QStringLiteral("%p%"));
  packets_ = new QLabel(this);
  rate_ = new QLabel(this);
  left_ = new QLabel(this);
  last_ = new QLabel(this);
  last_->setObjectName(QStringLiteral("last"));
  last_->setWordWrap(true);
  counts_ = new QLabel(this);
  counts_->setObjectName(QStringLiteral("counts"));
  start_ = new QPushButton(tr("Start"), this);
  stop_ = new QPushButton(tr("Stop"), this);
  start_->setObjectName(QStringLiteral("start"));
  stop_->setObjectName(QStringLiteral("stop"));
  start_->setToolTip(tr("Load the unit on this socket"));
  stop_->setToolTip(tr("End this socket's unit now; it is counted as stopped"));
  connect(start_, &QPushButton::clicked, this, &StationTile::startClicked);
  connect(stop_, &QPushButton::clicked, this, &StationTile::stopClicked);

  auto* figures = new QHBoxLayout;
  figures->addWidget(packets_);
  figures->addStretch();
  figures->addWidget(rate_);
  figures->addWidget(left_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  auto* layout = new QVBoxLayout(this);
  // The left margin leaves room for the coloured edge that paintEvent draws from x = 1 to kEdgePx.
  layout->setContentsMargins(kEdgePx + 6, 6, 6, 6);
  layout->setSpacing(4);
  auto* head = new QHBoxLayout;
  head->addWidget(badge_);
  head->addWidget(title, 3);
  head->addWidget(where, 2);
  layout->addLayout(head);
  layout->addWidget(state_);
  layout->addWidget(progress_);
  layout->addLayout(figures);
  layout->addWidget(last_);
  layout->addWidget(counts_);
  layout->addLayout(buttons);
  // For example, a 7 px average character gives a minimum width of 48 × 7 = 336 px.
  setMinimumWidth(MinimumWidth(fontMetrics()));
  ShowIdle();
}

// Depends only on the font, so callers can size a window for tiles from font metrics alone.
int StationTile::MinimumWidth(const QFontMetrics& metrics) {
  return metrics.averageCharWidth() * kMinimumChars;
}

void StationTile::Show(const TileTexts& t, const station::PortSnapshot& r, bool running) {
  state_->setText(t.state);
  badge_->Show(t.look, t.word);
  // The value is in permille: 300000 of 1200000 bytes gives 250, shown as 25%. Loading with no
  // byte total shows 0. Outside loading the bar keeps its value, so a finished bar stays where it
  // ended.
  progress_->setValue(t.loading && r.bytes > 0 ? static_cast<int>(r.bytesDone * 1000 / r.bytes)
                                               : (t.loading ? 0 : progress_->value()));
  // The bar's fill takes the badge's colour.
  QPalette bar = progress_->palette();
  bar.setColor(QPalette::Highlight, LookColour(t.look));
  progress_->setPalette(bar);
  packets_->setText(t.packets);
  rate_->setText(t.rate);
  left_->setText(t.left);
  counts_->setText(t.counts);
  // Start is enabled when the station is not running or the tile waits for the operator. Stop is
  // enabled only while running and loading.
  SetButtons(!running || t.asking, running && t.loading);
  update();
}

void StationTile::ShowEnd(const unit::UnitEnded& end) {
  last_->setText(tr("Last: %1").arg(DescribeEnd(end)));
  // The engine's own words, for whoever wants to know more.
  const std::string more = end.outcome.message +
                           (end.outcome.detail.empty() || end.outcome.message.empty() ? "" : "\n") +
                           end.outcome.detail;
  last_->setToolTip(QString::fromStdString(more));
  // A counted success fills the bar to 1000 even if the last progress update fell short.
  if (end.counted && end.outcome.kind == OutcomeKind::Success) progress_->setValue(1000);
}

// The "Last:" line and the counts are left as they were, so the previous unit's result stays
// visible.
void StationTile::ShowIdle() {
  state_->setText(tr("Press Start to load a unit"));
  badge_->Show(TileLook::WaitingForUnit, LookWord(TileLook::WaitingForUnit));
  packets_->clear();
  rate_->clear();
  left_->clear();
  SetButtons(true, false);
  update();
}

void StationTile::SetButtons(bool start, bool stop) {
  for (auto [button, enable] : {std::pair{start_, start}, std::pair{stop_, stop}}) {
    // Checked before the button is disabled, while hasFocus still reports it. The focus moves to
    // the tile instead of being left on a dead button.
    if (!enable && button->hasFocus()) setFocus(Qt::OtherFocusReason);
    button->setEnabled(enable);
  }
}

QString StationTile::stateText() const {
  return state_->text();
}
QString StationTile::lastText() const {
  return last_->text();
}

void StationTile::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter p(this);
  // The edge sits inside the frame's one-pixel border, painted after the frame so it is not
  // covered.
  p.fillRect(QRect(1, 1, kEdgePx, height() - 2), LookColour(badge_->look()));
  // The focus ring is this tile's own, because a QFrame draws none. focusInEvent and focusOutEvent
  // repaint to show or hide it.
  if (hasFocus()) {
    QPen pen(palette().color(QPalette::Highlight), 2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
}

void StationTile::focusInEvent(QFocusEvent* event) {
  QFrame::focusInEvent(event);
  update();
}

void StationTile::focusOutEvent(QFocusEvent* event) {
  QFrame::focusOutEvent(event);
  update();
}

}  // namespace irdload::ui
