/*
 * Words a tool call for the user and builds the panel that asks for approval. The call's name
 * picks a sentence, the helpers above it turn the JSON arguments into display text, and the
 * constructor puts the result in a box over two buttons. A click reaches the waiting caller
 * through the enclosing BottomSheet, which is finished with a bool; the panel keeps no answer
 * itself.
 */
#include "screens/home/tool_action_confirm_sheet.h"

#include "theme/app_scope.h"
#include "widgets/kit_button.h"
#include "widgets/kit_paint.h"
#include "widgets/overlay.h"
#include "widgets/text_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace pagora {

namespace {

// Counted in UTF-16 units, as QString::size() does, not in visible characters.
constexpr int kDraftPreviewLength = 30;

// An argument as text: a string as it is, nothing for a missing or null one, anything else as JSON.
QString textOf(const Json &arguments, const char *key) {
    // Arguments that are not an object give the end iterator, so they are treated like an object
    // without the key.
    const auto it = arguments.is_object() ? arguments.find(key) : arguments.end();
    if (it == arguments.end() || it->is_null()) {
        return QString();
    }
    // A string is taken out directly because dump() would keep its quotes and escapes. The number
    // 42 goes through dump() and becomes 42, a boolean becomes true or false.
    if (it->is_string()) {
        return QString::fromStdString(it->get<std::string>());
    }
    return QString::fromStdString(it->dump());
}

// The first `length` UTF-16 units, one fewer when the cut would split a surrogate pair.
QString leftWhole(const QString &text, int length) {
    if (text.size() <= length) {
        return text;
    }
    // An emoji takes two units. If its halves sit at indexes 29 and 30 and length is 30, the cut
    // would leave a lone high surrogate, so it moves back and 29 units are returned.
    if (length > 0 && text.at(length - 1).isHighSurrogate()) {
        --length;
    }
    return text.left(length);
}

QString tagNamesOf(const Json &arguments) {
    const auto it = arguments.is_object() ? arguments.find("tag_names") : arguments.end();
    // A value that is not an array goes through textOf, so a single tag given as a plain string
    // still shows as its name.
    if (it == arguments.end() || !it->is_array()) {
        return textOf(arguments, "tag_names");
    }
    QStringList names;
    for (const Json &item : *it) {
        // Items are converted one by one for the same reason as in textOf: strings lose their
        // quotes, other kinds stay JSON. An array of "a" and 3 becomes a、3, and an empty array an
        // empty text.
        names << (item.is_string() ? QString::fromStdString(item.get<std::string>())
                                   : QString::fromStdString(item.dump()));
    }
    return names.join(QStringLiteral("、"));
}

QString tabName(const QString &tab) {
    static const QHash<QString, QString> names{{QStringLiteral("home"), QStringLiteral("主页")},
                                               {QStringLiteral("library"), QStringLiteral("书架")},
                                               {QStringLiteral("notes"), QStringLiteral("笔记")},
                                               {QStringLiteral("settings"), QStringLiteral("设置")}};
    // The second argument is the fallback: a tab that is not in the table is shown by its own id.
    return names.value(tab, tab);
}

// The rounded box that holds the description.
class DescriptionBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is looked up while painting, so a repaint after a theme change uses the new
        // scheme.
        painter.setBrush(AppScope::themeOf(this).scheme.surfaceContainerHigh);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// The lightning mark beside the title.
class BoltMark : public QWidget {
public:
    explicit BoltMark(QWidget *parent) : QWidget(parent) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintIcon(painter, QRectF(rect()), QStringLiteral("bolt"), AppScope::themeOf(this).scheme.primary);
    }
};

} // namespace

// Compares the name exactly, case included, with one tool after another and returns at the first
// match. A tool added without a branch here falls to the last line and is described by its bare
// function name.
QString ToolActionConfirmSheet::humanReadableDescription(const LlmToolCall &call) {
    const Json &a = call.arguments;
    const QString &name = call.name;
    if (name == QLatin1String("open_book")) {
        return QStringLiteral("打开书籍（ID: ") + textOf(a, "book_id") + QStringLiteral("）");
    }
    if (name == QLatin1String("search_books")) {
        return QStringLiteral("在书架搜索：") + textOf(a, "query");
    }
    if (name == QLatin1String("search_notes")) {
        return QStringLiteral("在笔记搜索：") + textOf(a, "query");
    }
    if (name == QLatin1String("switch_reader_mode")) {
        return QStringLiteral("切换阅读模式为") + (textOf(a, "mode") == QLatin1String("paginated")
                                                       ? QStringLiteral("翻页模式")
                                                       : QStringLiteral("滚动模式"));
    }
    if (name == QLatin1String("switch_app_theme")) {
        return QStringLiteral("切换应用主题为：") + textOf(a, "theme");
    }
    if (name == QLatin1String("draft_note")) {
        const QString content = textOf(a, "content");
        // Content of up to 30 units is shown whole and without an ellipsis. Content of 31 units is
        // cut to 30, or to 29 where a pair would be split, and the ellipsis is added after the
        // cut.
        return QStringLiteral("创建笔记草稿：") +
               (content.size() > kDraftPreviewLength ? leftWhole(content, kDraftPreviewLength) + QStringLiteral("…")
                                                     : content);
    }
    if (name == QLatin1String("open_tab")) {
        return QStringLiteral("跳转到") + tabName(textOf(a, "tab"));
    }
    if (name == QLatin1String("create_tag")) {
        const QString category = textOf(a, "category");
        const QString tag = QStringLiteral("创建标签「") + textOf(a, "name") + QStringLiteral("」");
        // The group is optional: a missing, null or empty category drops the whole bracketed part
        // instead of showing empty brackets.
        return category.isEmpty() ? tag : tag + QStringLiteral("（分组：") + category + QStringLiteral("）");
    }
    if (name == QLatin1String("set_book_tags")) {
        return QStringLiteral("为书籍（ID: ") + textOf(a, "book_id") + QStringLiteral("）设置标签：") + tagNamesOf(a);
    }
    if (name == QLatin1String("set_note_tags")) {
        return QStringLiteral("为笔记（ID: ") + textOf(a, "note_id") + QStringLiteral("）设置标签：") + tagNamesOf(a);
    }
    return name;
}

ToolActionConfirmSheet::ToolActionConfirmSheet(const LlmToolCall &call, QWidget *parent) : QWidget(parent) {
    auto *title = new TextLabel(TextRole::titleMedium, ColorRole::onSurface, this);
    title->setText(QStringLiteral("小渡想执行以下操作"));
    auto *icon = new BoltMark(this);

    auto *box = new DescriptionBox(this);
    auto *description = new TextLabel(TextRole::bodyLarge, ColorRole::onSurface, box);
    description->setStyleTweak({.size = 15, .weight = 500});
    description->setWordWrap(true);
    description->setText(humanReadableDescription(call));
    auto *function = new TextLabel(TextRole::bodySmall, ColorRole::onSurfaceVariant, box);
    function->setWordWrap(true);
    // The raw name stays visible under the sentence, so the user can see which function is behind
    // it. For a tool without a sentence both labels show the same text.
    function->setText(call.name);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 14, 16, 14);
    boxLayout->setSpacing(6);
    boxLayout->addWidget(description);
    boxLayout->addWidget(function);

    _cancel = new KitButton(KitButton::Kind::outlined, QStringLiteral("取消"), this);
    _confirm = new KitButton(KitButton::Kind::filled, QStringLiteral("确认执行"), this);
    for (KitButton *button : {_cancel, _confirm}) {
        // The expanding policy and the equal stretch of 1 in the button row let both buttons share
        // the width, whatever the length of their labels.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The sheet is looked up at the click, not stored, because this widget is built before it is
    // handed to a sheet. Without an enclosing sheet the click has no effect.
    connect(_cancel, &QAbstractButton::clicked, this, [this] {
        if (BottomSheet *sheet = BottomSheet::of(this)) {
            sheet->finish(false);
        }
    });
    connect(_confirm, &QAbstractButton::clicked, this, [this] {
        if (BottomSheet *sheet = BottomSheet::of(this)) {
            sheet->finish(true);
        }
    });

    auto *header = new QHBoxLayout();
    header->setSpacing(10);
    header->addWidget(icon);
    header->addWidget(title, 1);
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    buttons->addWidget(_cancel, 1);
    buttons->addWidget(_confirm, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 4, 24, 24);
    layout->setSpacing(16);
    layout->addLayout(header);
    layout->addWidget(box);
    layout->addLayout(buttons);
    setAccessibleName(QStringLiteral("小渡想执行以下操作"));
    // The keyboard focus is given to the approving button, so activating the focused button from
    // the keyboard means yes.
    _confirm->setFocus();
}

} // namespace pagora
