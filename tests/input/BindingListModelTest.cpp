/*
 * Checks the list model that shows one port's input bindings as 28 rows. The tests change an
 * InputMapping and watch which rows and roles the model reports as changed, how it looks bindings
 * up by kind and index, and what remains without a mapping. The rows are in three blocks: kind 0
 * holds rows 0 to 15, kind 1 rows 16 to 23 and kind 2 rows 24 to 27.
 */
#include "input/BindingListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <libretro.h>

using namespace Qt::StringLiterals;
using namespace Zarvo;

class BindingListModelTest : public QObject
{
    Q_OBJECT

private slots:
    void findsRowsAndLabels()
    {
        InputMapping mapping;
        BindingListModel model;
        // Stays attached for the whole test and fails it if the model breaks the rules of
        // QAbstractItemModel.
        QAbstractItemModelTester tester(&model);
        model.setMapping(&mapping);
        QCOMPARE(model.rowFor(0, 16), -1);
        // Kind 1 starts at row 16, so its index 7 is row 23; kind 2 starts at 24, so index 3 is
        // row 27.
        QCOMPARE(model.rowFor(1, 7), 23);
        QCOMPARE(model.rowFor(2, 3), 27);
        // An unknown kind is looked up as kind 0, whereas an index past the end of its block gives
        // -1, as above.
        QCOMPARE(model.rowFor(7, 3), 3);
        QCOMPARE(model.labelFor(0, 0), u"B"_s);
        QCOMPARE(model.labelFor(1, 4), u"Right Stick Up"_s);
        QCOMPARE(model.labelFor(2, 1), u"Left Stick Y"_s);
        QCOMPARE(model.bindingTextFor(2, 0), u"Pad Left X"_s);
        QVERIFY(model.isBound(1, 0));
        QCOMPARE(model.labelFor(2, 4), QString());

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // The core's own name for a button is added to its label. One signal covers all 28 rows.
        mapping.setInputDescriptors({{0, RETRO_DEVICE_JOYPAD, 0, 0, u"Jump"_s}});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 0);
        QCOMPARE(changed[0][1].toModelIndex().row(), 27);
        QCOMPARE(model.labelFor(0, 0), u"B - Jump"_s);
        QCOMPARE(model.roleNames().value(BindingListModel::ConflictedRole), "conflicted");
        // Qt::UserRole is 256, so the model's roles start right after it.
        QCOMPARE(int(BindingListModel::KindRole), 257);
    }

    void withoutAMappingShowsNamesOnly()
    {
        BindingListModel model;
        QCOMPARE(model.rowCount(), 28);
        QCOMPARE(model.labelFor(0, 8), u"A"_s);
        QCOMPARE(model.bindingTextFor(0, 8), QString());
        QCOMPARE(model.data(model.index(0), BindingListModel::CoreLabelRole).toString(), QString());
        QVERIFY(!model.isBound(2, 0));
        QVERIFY(!model.isConflicted(0));
    }

    void followsPortsAndChanges()
    {
        InputMapping mapping;
        BindingListModel model;
        model.setMapping(&mapping);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy port(&model, &BindingListModel::portChanged);
        // Ports 4 and -1 are refused without a signal, and the port shown stays as it was.
        model.setPort(4);
        model.setPort(-1);
        QCOMPARE(changed.size() + port.size(), 0);
        model.setPort(2);
        QCOMPARE(port.size(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][1].toModelIndex().row(), 27);

        // Port 0 shown: a key on port 2 can only change conflicts here.
        model.setPort(0);
        changed.clear();
        mapping.setJoypadKeyboardBinding(2, 3, Qt::Key_Z);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 0);
        QCOMPARE(changed[0][1].toModelIndex().row(), 15);
        QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>{BindingListModel::ConflictedRole});
        QVERIFY(model.isConflicted(0));

        changed.clear();
        mapping.setAnalogAxisBinding(0, 1, 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][1].toModelIndex().row(), 27);
        changed.clear();
        // Index 2 of kind 1 is row 16 + 2 = 18.
        mapping.setAnalogKeyBinding(0, 2, Qt::Key_V);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 18);

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setMapping(nullptr);
        QCOMPARE(reset.size(), 1);
        changed.clear();
        mapping.setAnalogKeyBinding(0, 2, Qt::Key_V);
        QCOMPARE(changed.size(), 0);
    }

    // Set once from a script to a game view's mapping, the model outlives the view.
    void showsNamesOnlyOnceItsMappingIsGone()
    {
        auto *mapping = new InputMapping;
        BindingListModel model;
        QAbstractItemModelTester tester(&model);
        model.setMapping(mapping);
        QVERIFY(model.isBound(2, 0));
        QSignalSpy changed(&model, &BindingListModel::mappingChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // The model must drop its pointer when the mapping is destroyed. It announces this once as
        // a changed mapping and once as a reset, and the lookups below then run without a mapping.
        delete mapping;
        QCOMPARE(model.mapping(), nullptr);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.labelFor(0, 8), u"A"_s);
        QCOMPARE(model.bindingTextFor(0, 8), QString());
        QVERIFY(!model.isBound(2, 0));
    }
};

QTEST_GUILESS_MAIN(BindingListModelTest)
#include "BindingListModelTest.moc"
