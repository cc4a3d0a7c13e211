#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/components/FocusChain.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Six buttons b0 … b5, each after a label, as rows of a list have them; the Tab chain, from b0.
struct Window {
    QWidget window;
    QList<QWidget*> buttons;

    Window()
    {
        auto* column = new QVBoxLayout(&window);
        for (int i = 0; i < 6; ++i) {
            column->addWidget(new QLabel(u"label"_s, &window));
            auto* button = new QPushButton(&window);
            button->setObjectName(u"b%1"_s.arg(i));
            column->addWidget(button);
            buttons.append(button);
        }
    }

    QList<QWidget*> pick(std::initializer_list<int> indexes) const
    {
        QList<QWidget*> picked;
        for (int i : indexes)
            picked.append(buttons.at(i));
        return picked;
    }

    // The stops Tab visits from b0 on, b0 first.
    QString tabOrder() const
    {
        QStringList names{buttons.first()->objectName()};
        for (QWidget* w = buttons.first()->nextInFocusChain(); w != buttons.first(); w = w->nextInFocusChain()) {
            if (FocusChain::isStop(w))
                names.append(w->objectName());
        }
        return names.join(u' ');
    }
};

// The stops take their places in the order given, wherever they stood in the chain before, and the
// others keep theirs; what takes no focus still takes none.
TEST(FocusChain, ChainAndInsertBeforePlaceTheStopsInTheOrderGiven)
{
    const struct {
        const char* name;
        std::function<void(const Window&)> change;
        const char* order;
    } cases[] = {
        {"chain, already in order", [](const Window& w) { FocusChain::chain(w.pick({0, 1, 2})); }, "b0 b1 b2 b3 b4 b5"},
        {"chain, from the end back", [](const Window& w) { FocusChain::chain(w.pick({5, 2, 0})); },
         "b0 b1 b3 b4 b5 b2"},
        {"chain, every stop backwards", [](const Window& w) { FocusChain::chain(w.pick({5, 4, 3, 2, 1, 0})); },
         "b0 b5 b4 b3 b2 b1"},
        {"insertBefore, from below", [](const Window& w) { FocusChain::insertBefore(w.pick({4, 5}), w.buttons[1]); },
         "b0 b4 b5 b1 b2 b3"},
        {"insertBefore, out of order", [](const Window& w) { FocusChain::insertBefore(w.pick({3, 0}), w.buttons[5]); },
         "b0 b5 b1 b2 b4 b3"},
        {"insertBefore, in place already",
         [](const Window& w) { FocusChain::insertBefore(w.pick({1, 2}), w.buttons[3]); }, "b0 b1 b2 b3 b4 b5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window window;
        c.change(window);
        EXPECT_EQ(window.tabOrder().toStdString(), c.order);
        // The labels in front of the stops moved take no focus afterwards, as before.
        for (const QLabel* label : window.window.findChildren<QLabel*>())
            EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    }
}

} // namespace
