#pragma once
class QAbstractScrollArea;

namespace vesk {

// Paints the area's vertical scroll bar band by band, each band of rows drawn whole by
// the style into an image of its own and copied in: pixel for pixel what the style
// paints at once. Qt's raster engine cuts a gradient fill of 96 rows or more into
// pieces for its global thread pool and waits for them; a tall scroll bar's groove
// and handle are such fills, so every repaint of one waited for pool threads to wake
// (0.6–3 ms a repaint on a busy machine, more than the rest of the transcript pane).
// In bands the same fills run on the painting thread.
void paintScrollBarInBands(QAbstractScrollArea& area);

}  // namespace vesk
