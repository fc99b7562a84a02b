/*
 * Draws a socket's state badge: a rounded rectangle in the look's colour, a small shape for the
 * look, and the word beside the shape. The ink for the shape and word is black or white, chosen
 * against the fill. LookColour gives each TileLook one fixed colour, and StationTile reuses it for
 * its edge and progress bar. Show stores the look and word and asks for a repaint. sizeHint sizes
 * the badge to its word.
 */
#include "ui/StateBadge.h"

#include <QPainter>
#include <QPainterPath>

namespace irdload::ui {
namespace {

// Dark text on the light colours, white on the dark ones.
QColor TextOn(const QColor& background) {
  // Threshold on HSL lightness. A grey of 128 in each channel has lightness about 0.50, so it gets
  // white ink.
  return background.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white);
}

// The look's shape in a square of side `s` at `at`, in `colour`.
void DrawShape(QPainter& p, TileLook look, const QRectF& box, const QColor& colour) {
  const qreal s = box.width();
  const qreal x = box.left();
  const qreal y = box.top();
  // The stroke is a fifth of the side: a side of 11 px gives a 2.2 px line, and round caps soften
  // the ends.
  QPen pen(colour, s / 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  // By default shapes are filled only. The tick and ring switch to the pen with no brush, and the
  // cross strokes its two lines with the pen.
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  switch (look) {
    case TileLook::Loading: {
      // A triangle pointing right, with its left edge set in 15% so it looks centred.
      const QPointF triangle[] = {{x + s * 0.15, y}, {x + s, y + s / 2}, {x + s * 0.15, y + s}};
      p.drawPolygon(triangle, 3);
      break;
    }
    case TileLook::Loaded: {
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      const QPointF tick[] = {
          {x + s * 0.1, y + s * 0.55}, {x + s * 0.4, y + s * 0.85}, {x + s * 0.95, y + s * 0.15}};
      p.drawPolyline(tick, 3);
      break;
    }
    case TileLook::Failed:
      p.setPen(pen);
      p.drawLine(QPointF(x + s * 0.15, y + s * 0.15), QPointF(x + s * 0.85, y + s * 0.85));
      p.drawLine(QPointF(x + s * 0.85, y + s * 0.15), QPointF(x + s * 0.15, y + s * 0.85));
      break;
    case TileLook::Suspect:
      // An exclamation mark: a bar over the top 62%, then a dot in the lowest quarter.
      p.drawRect(QRectF(x + s * 0.38, y, s * 0.24, s * 0.62));
      p.drawEllipse(QRectF(x + s * 0.36, y + s * 0.74, s * 0.28, s * 0.26));
      break;
    case TileLook::Stopped:
      p.drawRect(QRectF(x + s * 0.1, y + s * 0.1, s * 0.8, s * 0.8));
      break;
    case TileLook::WaitingForAdapter:
      // The ring's stroke is thinner than the other outlines, at a sixth of the side.
      pen.setWidthF(s / 6);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(x + s * 0.12, y + s * 0.12, s * 0.76, s * 0.76));
      break;
    case TileLook::WaitingForUnit:
      p.drawRect(QRectF(x + s * 0.15, y + s * 0.1, s * 0.25, s * 0.8));
      p.drawRect(QRectF(x + s * 0.6, y + s * 0.1, s * 0.25, s * 0.8));
      break;
  }
}

}  // namespace

QColor LookColour(TileLook look) {
  // Okabe and Ito's colours.
  switch (look) {
    case TileLook::Loading:
      return {0x00, 0x72, 0xB2};  // blue
    case TileLook::Loaded:
      return {0x00, 0x9E, 0x73};  // bluish green
    case TileLook::Failed:
      return {0xD5, 0x5E, 0x00};  // vermilion
    case TileLook::Suspect:
      return {0xCC, 0x79, 0xA7};  // reddish purple
    case TileLook::Stopped:
      return {0xE6, 0x9F, 0x00};  // orange
    case TileLook::WaitingForAdapter:
      return {0x80, 0x80, 0x80};  // grey
    case TileLook::WaitingForUnit:
      return {0x56, 0xB4, 0xE9};  // sky blue
  }
  // Only for a look value outside the named cases.
  return Qt::gray;
}

// A fixed size policy makes layouts give the badge exactly its sizeHint, which follows the word.
StateBadge::StateBadge(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QFont bold = font();
  bold.setBold(true);
  setFont(bold);
}

void StateBadge::Show(TileLook look, const QString& word) {
  // Nothing changed, so there is no repaint and no relayout.
  if (look == look_ && word == word_) return;
  // Only a new word can change the width. Only then is the layout asked to read sizeHint again.
  const bool wider = word != word_;
  look_ = look;
  word_ = word;
  if (wider) updateGeometry();
  // Screen readers get the state word, since the shape and colour are only painted.
  setAccessibleName(word);
  update();
}

QSize StateBadge::sizeHint() const {
  const QFontMetrics m(font());
  // The height is a text line plus 6, and the width leaves a square for the shape, the word and
  // two average characters. For example, a line of 16 gives h = 22, and a 40 px word with 7 px
  // characters gives a width of 22 + 40 + 14 = 76.
  const int h = m.height() + 6;
  return {h + m.horizontalAdvance(word_) + m.averageCharWidth() * 2, h};
}

void StateBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = LookColour(look_);
  const QColor ink = TextOn(colour);
  // A half-pixel inset keeps the antialiased edge inside the widget rather than cut at its border.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(r, 4, 4);
  // The shape is 55% of the height, set 0.3 h from the left and centred vertically. At h = 22 its
  // side is 12.1 and its top is 4.95.
  const qreal side = height() * 0.55;
  const QRectF shape(height() * 0.3, (height() - side) / 2, side, side);
  DrawShape(p, look_, shape, ink);
  p.setPen(ink);
  // The text starts 0.3 h after the shape and is clipped by the widget's right edge.
  p.drawText(QRectF(shape.right() + height() * 0.3, 0, width(), height()),
             Qt::AlignVCenter | Qt::AlignLeft, word_);
}

}  // namespace irdload::ui
