#pragma once
// A grid cell that carries its own tool-tip text: the grid shows that text, not the cell text,
// when the mouse rests on the cell. The lists use it for their state icons.

#include <QTableWidgetItem>

class CGridToolTipCellBase : public QTableWidgetItem {
public:
    static constexpr int kTyp = QTableWidgetItem::UserType + 1;

    CGridToolTipCellBase();
    ~CGridToolTipCellBase() override;

    void SetTipText(const QString& text);
    [[nodiscard]] const QString& GetTipText() const { return m_tipText; }

    // Takes text, image, colours, alignment and flags of another cell; the tip text stays.
    void CopyFrom(const QTableWidgetItem& other);

    [[nodiscard]] QVariant data(int role) const override;
    [[nodiscard]] QTableWidgetItem* clone() const override;

private:
    QString m_tipText;
};
