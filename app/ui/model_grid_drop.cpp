// Rows of the model grids dragged as text; the "Initial parameters" grid
// takes drops: a move inside the program moves the row, anything else
// inserts a copy.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QtDebug>

#include "app/document/model_state.h"
#include "app/platform/clipboard.h"
#include "app/platform/qt_text.h"
#include "app/ui/model_grid.h"

namespace ost {

// Grid rows list the sub-spectra first and the expressions after them, so row S + k is expression
// k. The object carries the row's text and its index within its own list, not the grid row: with 3
// sub-spectra and 2 expressions, row 4 yields expression index 1. A negative row or one past both
// lists gives nullptr.
QMimeData* CModelGrid::MakeDragData(int row) const {
    if (row < 0) return nullptr;
    const std::size_t S = doc_.model.subspecs.size();
    const std::size_t r = static_cast<std::size_t>(row);
    auto* data = new CDataObject;
    if (r < S) {
        data->set(subspec_clipboard_format, doc_.subspec_text(r, committed_),
                  static_cast<std::int64_t>(r));
    } else if (r - S < doc_.model.expressions.size()) {
        data->set(expression_clipboard_format, doc_.model.expression_text(r - S),
                  static_cast<std::int64_t>(r - S));
    } else {
        delete data;
        return nullptr;
    }
    return data;
}

// exec blocks until the drag ends. When the drop lands in dropEvent, that handler stores its
// result in the same CDataObject through set_drop_result, which is how the row logged here gets
// back.
void CModelGrid::BeginDrag(int row, int) {
    QMimeData* data = MakeDragData(row);
    if (!data) return;
    // The static cast holds because MakeDragData creates nothing but CDataObject.
    auto* object = static_cast<CDataObject*>(data);
    // Ctrl is read once, as the drag starts, and exec is offered that single action, so a drag is
    // either a copy or a move for its whole life.
    const Qt::DropAction allowed =
        QApplication::keyboardModifiers() & Qt::ControlModifier ? Qt::CopyAction : Qt::MoveAction;
    // QDrag takes ownership of the data, so the object can be gone once exec returns. The QPointer
    // then reads as null and drop_result is not called.
    QPointer<CDataObject> keep(object);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const Qt::DropAction effect = drag->exec(allowed, allowed);
    if (effect == Qt::IgnoreAction || !keep)
        qDebug("DragDrop cancelled or error");
    else if (effect & Qt::CopyAction)
        qDebug("DragDrop resulted with copy to %d", keep->drop_result());
    else
        qDebug("DragDrop resulted with move to %d", keep->drop_result());
}

bool offers_row_text(const QMimeData* mime) {
    return mime && (mime->hasFormat(clipboard_mime_type(subspec_clipboard_format)) ||
                    mime->hasFormat(clipboard_mime_type(expression_clipboard_format)));
}

namespace {

// Proposes a move where allowed, else a copy, and accepts; ignores the
// event when neither is allowed.
void propose_drop(QDragMoveEvent* e, Qt::DropActions allowed) {
    if (allowed & Qt::MoveAction) {
        e->setDropAction(Qt::MoveAction);
    } else if (allowed & Qt::CopyAction) {
        e->setDropAction(Qt::CopyAction);
    } else {
        e->ignore();
        return;
    }
    e->accept();
}

}  // namespace

// The permitted actions are worked out once here and kept in drag_allowed_ for dragMoveEvent.
// Resetting it first makes a refused drag stay refused at every later move.
void CModelGrid::dragEnterEvent(QDragEnterEvent* e) {
    drag_allowed_ = Qt::IgnoreAction;
    if (!(options & editing) || !offers_row_text(e->mimeData())) {
        e->ignore();
        return;
    }
    Qt::DropActions allowed = e->possibleActions();
    if (allowed & Qt::MoveAction) {
        const auto* object = qobject_cast<const CDataObject*>(e->mimeData());
        // A move needs a source index in this program, so foreign data loses Move, and so does
        // index 0 of a list. If Move was the only action offered, nothing remains and the drag is
        // refused.
        if (!object || object->source() == 0) allowed &= ~Qt::MoveAction;
    }
    if (allowed & (Qt::MoveAction | Qt::CopyAction)) drag_allowed_ = allowed;
    propose_drop(e, allowed);
}

void CModelGrid::dragMoveEvent(QDragMoveEvent* e) {
    if (drag_allowed_ == Qt::IgnoreAction) {
        e->ignore();
        return;
    }
    const QModelIndex index = indexAt(e->position().toPoint());
    // This works on a local copy, so Move comes back as soon as the pointer leaves the first row.
    Qt::DropActions allowed = drag_allowed_;
    // Nothing can be moved onto the first row.
    if (index.isValid() && index.row() == 0) allowed &= ~Qt::MoveAction;
    propose_drop(e, allowed);
}

void CModelGrid::dragLeaveEvent(QDragLeaveEvent* e) { e->accept(); }

void CModelGrid::dropEvent(QDropEvent* e) {
    const QMimeData* mime = e->mimeData();
    bool expression = false;
    // The sub-spectrum format is tried first, so data offering both formats is dropped as a
    // sub-spectrum.
    auto text = text_from_mime(mime, subspec_clipboard_format);
    if (!text) {
        text = text_from_mime(mime, expression_clipboard_format);
        expression = true;
    }
    if (!text) {
        e->ignore();
        return;
    }
    const QModelIndex index = indexAt(e->position().toPoint());
    if (index.isValid()) {
        const auto* object = qobject_cast<const CDataObject*>(mime);
        // Only a move of this program's own object passes its index on; -1 makes DropText insert
        // the text instead.
        const std::int64_t source =
            object && e->dropAction() == Qt::MoveAction ? object->source() : -1;
        const int result = DropText(index.row(), expression, *text, source);
        if (object) const_cast<CDataObject*>(object)->set_drop_result(result);
    }
    e->acceptProposedAction();
}

// Takes a grid row as target but an index within the dragged kind's list as source; a source
// outside that list means insert. Returns a row, or -1 when nothing was done, and only a result of
// 0 or more refreshes the grid and notifies its owner.
int CModelGrid::DropText(int row, bool expression, std::u16string_view text, std::int64_t source) {
    if (!(options & editing) || row < 0) return -1;
    const std::int64_t S = static_cast<std::int64_t>(doc_.model.subspecs.size());
    const std::int64_t E = static_cast<std::int64_t>(doc_.model.expressions.size());
    const std::int64_t a = row;
    int result = -1;
    try {
        if (!expression) {
            if (source >= 0 && source < S) {
                if (a >= S) return -1;
                // Sub-spectrum 0 keeps its place: a move from it, onto it or onto the same row
                // reorders nothing.
                if (source != 0 && a != 0 && a != source) {
                    doc_.reorder_subspec(static_cast<std::size_t>(source),
                                         static_cast<std::size_t>(a));
                }
                result = static_cast<int>(a);
            } else {
                // Text dropped on a row that already holds it is ignored, so releasing a copy over
                // its origin adds no duplicate.
                if (a < S && text == doc_.subspec_text(static_cast<std::size_t>(a), true))
                    return -1;
                std::string refused;
                result = doc_.paste_subspec(text, static_cast<std::size_t>(a), &refused);
                // The refusal text comes back beside the result rather than as an exception, so
                // the message is shown whatever the result is.
                if (!refused.empty()) show_refusal_message(this, refused);
            }
        } else {
            if (source >= 0 && source < E) {
                if (a < S || a >= S + E) return -1;
                // With 3 sub-spectra, a drop on grid row 4 targets expression 1, while the result
                // stays in grid rows.
                const std::int64_t b = a - S;
                if (source != b) {
                    doc_.reorder_expression(static_cast<std::size_t>(source),
                                            static_cast<std::size_t>(b));
                }
                result = static_cast<int>(a);
            } else {
                if (a >= S && a < S + E &&
                    text == doc_.model.expression_text(static_cast<std::size_t>(a - S)))
                    return -1;
                result = static_cast<int>(doc_.paste_expression(text, static_cast<std::size_t>(a)));
            }
        }
    } catch (const CycleError& e) {
        // Handlers are tried in order, so the two that show a message stand before the general
        // one, which gives up silently.
        show_cycle_message(this, e.cycle());
        return -1;
    } catch (const ExpressionRefused& e) {
        show_refusal_message(this, e.what());
        return -1;
    } catch (const std::exception&) {
        return -1;
    }
    if (result >= 0) {
        Refresh(false);
        Send(grid_code::rows_changed);
    }
    return result;
}

}  // namespace ost
