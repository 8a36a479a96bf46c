/*
 * A table cell whose tool tip lives in its own member instead of the item's role data.
 */
#include "client/CGridToolTipCellBase.h"

CGridToolTipCellBase::CGridToolTipCellBase() : QTableWidgetItem(kTyp) {}

CGridToolTipCellBase::~CGridToolTipCellBase() = default;

void CGridToolTipCellBase::SetTipText(const QString& text) {
    m_tipText = text;
}

void CGridToolTipCellBase::CopyFrom(const QTableWidgetItem& other) {
    const QString tip = m_tipText;
    // The base assignment copies role data and flags but not the type, so this cell stays a kTyp.
    QTableWidgetItem::operator=(other);
    m_tipText = tip;
}

QVariant CGridToolTipCellBase::data(int role) const {
    if (role == Qt::ToolTipRole)
        return m_tipText.isEmpty() ? QVariant() : QVariant(m_tipText);
    return QTableWidgetItem::data(role);
}

QTableWidgetItem* CGridToolTipCellBase::clone() const {
    auto* c = new CGridToolTipCellBase;
    c->CopyFrom(*this);
    // CopyFrom() leaves the tip alone, so it is copied separately.
    c->m_tipText = m_tipText;
    return c;
}
