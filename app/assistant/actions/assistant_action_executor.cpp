/*
 * Carries out the in-app operations the assistant proposes. executeOperation checks the type
 * against the whitelist, asks the user when needed, then has prepare read the arguments and look
 * up the book or note, and hands the resulting plan to run, which does the work and words the
 * reply. prepare does lookups and no writes, so refusalOf can use it alone to tell beforehand
 * whether an operation would fail. Failures meant for the user travel as text in the plan, while
 * exceptions from the store or the host pass through to the caller.
 */
#include "assistant/actions/assistant_action_executor.h"

#include "assistant/actions/assistant_action_catalog.h"
#include "assistant/assistant_notifier.h"
#include "core/preferences.h"
#include "core/text.h"
#include "models/theme_mode.h"
#include "repositories/data_repository.h"
#include "services/reader_engine_prefs.h"
#include "utils/logger.h"

namespace pagora {
namespace {

// The answer when the host's screen is gone: before or after the confirmation dialog, or just
// before another screen would be opened from it.
const QString kClosed = QStringLiteral("当前页面已经关闭。");

// An argument given as another kind of value than the operation reads.
struct WrongKind {
    // The argument's name in the payload; prepare puts it into the failure text.
    QString key;
};

// The operation's named arguments. Absent and null are the same; a number is taken as an integer
// (a fraction is cut off) and a text is trimmed; any other kind is not converted.
class Arguments {
public:
    // A payload that is no object, such as null or an array, counts as an empty one, so its
    // arguments are reported as missing rather than as the wrong kind.
    explicit Arguments(const Json &payload) : _payload(payload.is_object() ? payload : Json::object()) {}

    // Gives none for an absent argument and throws WrongKind for one that is no number: 12 and
    // 12.9 both give 12, while the text "12" and the value true throw. Callers can so tell a
    // missing id from a malformed one.
    std::optional<int64_t> number(const char *key) const {
        const Json *value = find(key);
        if (!value) {
            return std::nullopt;
        }
        // is_number_integer also holds for unsigned values, which can exceed the range of int64_t:
        // 18446744073709551615 is capped at INT64_MAX instead of turning into -1.
        if (value->is_number_integer()) {
            return value->is_number_unsigned()
                       ? int64_t(std::min<uint64_t>(value->get<uint64_t>(), INT64_MAX))
                       : value->get<int64_t>();
        }
        // Casting a double outside the range of int64_t is undefined, so it is clamped first. The
        // upper bound is 9.2e18 because INT64_MAX, as a double, rounds up to 2^63, which no longer
        // fits. An argument of 1e30 thus gives 9200000000000000000.
        if (value->is_number_float()) {
            return int64_t(std::clamp(value->get<double>(), double(INT64_MIN), 9.2e18));
        }
        throw WrongKind{QString::fromLatin1(key)};
    }

    // An empty result stands for absent, null and blank text alike, so callers need just one
    // isEmpty test.
    QString text(const char *key) const {
        const Json *value = find(key);
        if (!value) {
            return {};
        }
        if (!value->is_string()) {
            throw WrongKind{QString::fromLatin1(key)};
        }
        return trimUnicode(json::toQString(*value));
    }

    // Each item as text (strings as they are, other values in their JSON form), trimmed; empty
    // ones and repeats dropped, so a name given twice is one tag.
    QStringList names(const char *key) const {
        // The order of first appearance is kept: [" sci ", "sci", 5, ""] gives "sci" and "5". The
        // comparison is exact, so "Sci" and "sci" stay two names.
        const Json *value = find(key);
        if (!value) {
            return {};
        }
        if (!value->is_array()) {
            throw WrongKind{QString::fromLatin1(key)};
        }
        QStringList names;
        for (const Json &item : *value) {
            const QString name =
                trimUnicode(item.is_string() ? json::toQString(item) : json::dumpString(item));
            if (!name.isEmpty() && !names.contains(name)) {
                names << name;
            }
        }
        return names;
    }

private:
    // The pointer leads into _payload and is valid while this object lives. Turning null into
    // nullptr here is what makes null and absent the same for the three readers above.
    const Json *find(const char *key) const {
        const auto it = _payload.find(key);
        return it == _payload.end() || it->is_null() ? nullptr : &*it;
    }

    Json _payload;
};

// The position in this list is the index given to showTab, and kTabNames runs parallel to it:
// "library" is 1 and is shown as 书架. Both lists must keep the same order; run also relies on 0
// being Home, 1 the shelf and 2 the notes.
const QStringList kTabs{QStringLiteral("home"), QStringLiteral("library"), QStringLiteral("notes"),
                        QStringLiteral("settings")};
const QStringList kTabNames{QStringLiteral("首页"), QStringLiteral("书架"), QStringLiteral("笔记"),
                            QStringLiteral("设置")};

// The two tag-setting types are admitted without a catalogue entry. They have no rule, so they are
// confirmed only if the operation itself asks for it.
bool isWhitelisted(const QString &type) {
    return AssistantActionCatalog::ruleFor(type) || type == QLatin1String("set_book_tags") ||
           type == QLatin1String("set_note_tags");
}

// An operation's arguments, read and looked up; or why it cannot run.
struct Plan {
    // Empty means the operation can run; run tests it before it uses the other fields.
    QString failure;
    std::optional<Book> book;
    std::optional<Note> note;
    // The destination, tag name, mode, theme, query, note text or delete target.
    QString text;
    QString category;
    QStringList names;
    // Index into kTabs and kTabNames. It stays -1 for an unknown destination and for types other
    // than open_tab.
    int tab = -1;
    FeedbackScreenRequest feedback;
};

// Fills the fields the type needs and sets failure when something required is missing or unknown.
// open_auto_scan_settings has no branch because it takes no arguments. `home` is read by
// draft_feedback alone.
Plan prepare(const AssistantProposedOperation &operation, DataRepository &store,
             const AssistantHomePayload &home) {
    const QString &type = operation.type;
    const Arguments args(operation.payload);
    Plan plan;
    try {
        if (type == QLatin1String("open_book")) {
            const std::optional<int64_t> id = args.number("book_id");
            plan.book = id ? store.getBookById(*id) : std::nullopt;
            // Two different failures: no id was given, in which case the store is not asked, or
            // the store has no book with that id.
            plan.failure = !id          ? QStringLiteral("这次没有拿到要打开的书。")
                           : !plan.book ? QStringLiteral("没有找到这本书，可能已经被删除了。")
                                        : QString();
        } else if (type == QLatin1String("open_tab")) {
            plan.text = args.text("destination");
            // "destination" wins; "tab" is read if that is absent or blank. The lookup below is
            // exact, so "Home" is not found and indexOf gives -1.
            if (plan.text.isEmpty()) {
                plan.text = args.text("tab");
            }
            plan.tab = int(kTabs.indexOf(plan.text));
            if (plan.tab < 0) {
                plan.failure = QStringLiteral("这个页面入口我还没识别出来。");
            }
        } else if (type == QLatin1String("create_tag")) {
            plan.text = args.text("name");
            plan.category = args.text("category");
            if (plan.text.isEmpty()) {
                plan.failure = QStringLiteral("这次没有识别出标签名。");
            }
        } else if (type == QLatin1String("set_book_tags")) {
            // The names are read before the id, so a tag_names of the wrong kind is reported even
            // when the id is missing too.
            plan.names = args.names("tag_names");
            const std::optional<int64_t> id = args.number("book_id");
            plan.book = id ? store.getBookById(*id) : std::nullopt;
            if (!id) {
                plan.failure = QStringLiteral("这次没有识别出要设置标签的书籍。");
            } else if (!plan.book) {
                plan.failure =
                    QStringLiteral("没有找到 ID 为 ") + QString::number(*id) + QStringLiteral(" 的书籍。");
            }
        } else if (type == QLatin1String("set_note_tags")) {
            plan.names = args.names("tag_names");
            const std::optional<int64_t> id = args.number("note_id");
            if (!id) {
                plan.failure = QStringLiteral("这次没有识别出要设置标签的笔记。");
            } else {
                std::vector<Note> found = store.getNotesByIds({*id});
                if (!found.empty()) {
                    plan.note = std::move(found.front());
                } else {
                    plan.failure = QStringLiteral("没有找到 ID 为 ") + QString::number(*id) +
                                   QStringLiteral(" 的笔记。");
                }
            }
        } else if (type == QLatin1String("draft_note")) {
            // The book is optional. With no id, or with one the store doesn't know, plan.book
            // stays empty and run opens a free note instead of failing.
            const std::optional<int64_t> id = args.number("book_id");
            plan.book = id ? store.getBookById(*id) : std::nullopt;
            plan.text = args.text("comment");
            if (plan.text.isEmpty()) {
                plan.text = args.text("content");
            }
        } else if (type == QLatin1String("open_feedback")) {
            plan.feedback = {QStringLiteral("assistant"), QStringLiteral("bug"), QString(), {}, {}, {}, {}};
        } else if (type == QLatin1String("draft_feedback")) {
            const QString category = args.text("category");
            const std::optional<AssistantBookContext> &current = home.currentBook;
            FeedbackScreenRequest &request = plan.feedback;
            request.sourcePage = QStringLiteral("assistant");
            request.initialCategory = category.isEmpty() ? QStringLiteral("bug") : category;
            request.initialDescription = args.text("description");
            if (current) {
                request.readerContext = QStringLiteral("assistant_home");
            }
            const QString title = args.text("book_title");
            const QString format = args.text("book_format");
            // Id, title and format each fall back to the current book of the Home content on their
            // own, and an argument that is given wins. With neither source the field stays unset.
            request.bookId = args.number("book_id");
            if (!request.bookId && current) {
                request.bookId = current->bookId;
            }
            request.bookTitle = !title.isEmpty() ? std::optional(title)
                                : current        ? std::optional(current->title)
                                                 : std::nullopt;
            request.bookFormat = !format.isEmpty() ? std::optional(format)
                                 : current         ? std::optional(current->format)
                                                   : std::nullopt;
        } else if (type == QLatin1String("switch_reader_mode")) {
            plan.text = args.text("mode");
            if (plan.text != QLatin1String("paginated") && plan.text != QLatin1String("scrolled")) {
                plan.failure = QStringLiteral("这次没有识别出要切换到哪种阅读模式。");
            }
        } else if (type == QLatin1String("search_books") || type == QLatin1String("search_notes")) {
            // A missing query is no failure: run then opens the search with an empty one.
            plan.text = args.text("query");
        } else if (type == QLatin1String("switch_app_theme")) {
            plan.text = args.text("theme");
            if (!themeModeFromName(plan.text)) {
                plan.failure = QStringLiteral("这次没有识别出要切换到哪个主题。");
            }
        } else if (type == QLatin1String("delete_book") || type == QLatin1String("delete_note")) {
            const bool book = type == QLatin1String("delete_book");
            const QString title = args.text("book_title");
            const QString excerpt = args.text("note_excerpt");
            // The target is named by the text of its own kind, then by the other text, then by the
            // label: a delete_note without note_excerpt but with a book_title is named by that
            // title. Both delete types end with failure set, so refusalOf turns them down as well.
            const QString &first = book ? title : excerpt;
            const QString &second = book ? excerpt : title;
            plan.text = !first.isEmpty() ? first : !second.isEmpty() ? second : operation.label;
            plan.failure =
                QStringLiteral("删除类动作目前还没有开放给小渡直接执行。你可以在对应页面手动删除，目标") +
                (book ? QStringLiteral("书籍") : QStringLiteral("笔记")) + QStringLiteral("是“") + plan.text +
                QStringLiteral("”。");
        }
    } catch (const WrongKind &wrong) {
        // The throw can come halfway through a branch, with part of the plan already filled in.
        // Setting failure keeps run from acting on that part.
        plan.failure = QStringLiteral("参数“") + wrong.key + QStringLiteral("”的类型不对，这次没有执行。");
    }
    return plan;
}

AssistantActionExecutionResult failed(const QString &message) {
    return {false, message};
}

AssistantActionExecutionResult done(const QString &message) {
    return {true, message};
}

// Called from run and not from prepare, because looking up a name may create the tag, and prepare
// must leave the store as it is.
std::vector<Tag> tagsNamed(DataRepository &store, const QStringList &names) {
    std::vector<Tag> tags;
    for (const QString &name : names) {
        tags.push_back(store.getOrCreateTag(name));
    }
    return tags;
}

QString joinedNames(const std::vector<Tag> &tags, const QString &separator) {
    QStringList names;
    for (const Tag &tag : tags) {
        names << tag.name;
    }
    return names.join(separator);
}

// `operation` and `plan` belong to the caller, which awaits this.
QCoro::Task<AssistantActionExecutionResult> run(AssistantOperationHost &host,
                                                const AssistantProposedOperation &operation,
                                                AssistantActionTargets targets, const Plan &plan) {
    const QString &type = operation.type;
    DataRepository &store = targets.store;
    // Tested ahead of the general failure check so that a blocked deletion is also logged. The
    // text comes from prepare, which sets it for both types.
    if (type == QLatin1String("delete_book") || type == QLatin1String("delete_note")) {
        Logger::log(QStringLiteral("[Mippo][Action] Dangerous action blocked by feature gate: type=") + type);
        co_return failed(plan.failure);
    }
    // Branches below dereference plan.book and plan.note and index kTabNames without a test of
    // their own. This return is what guarantees that those values are there.
    if (!plan.failure.isEmpty()) {
        co_return failed(plan.failure);
    }
    if (type == QLatin1String("open_book")) {
        // Repeated in the branches that open something from the host's screen. Operations that
        // work through the store, the preferences or the app controls, such as open_tab, don't
        // test it here.
        if (!host.isOpen()) {
            co_return failed(kClosed);
        }
        const Book book = *plan.book;
        co_await host.openBook(book);
        Logger::log(QStringLiteral("[Mippo][Action] Opened book: id=") + QString::number(book.id) +
                    QStringLiteral(", title=") + book.title);
        co_return done(QStringLiteral("我已经帮你打开《") + book.title + QStringLiteral("》。"));
    }
    if (type == QLatin1String("open_tab")) {
        targets.app.showTab(plan.tab);
        if (plan.tab == 0) {
            targets.app.refreshAssistantHome();
        }
        Logger::log(QStringLiteral("[Mippo][Action] Opened tab: destination=") + plan.text);
        co_return done(QStringLiteral("我已经帮你切到") + kTabNames[plan.tab] + QStringLiteral("。"));
    }
    if (type == QLatin1String("create_tag")) {
        const Tag tag = store.getOrCreateTag(
            plan.text, plan.category.isEmpty() ? std::nullopt : std::optional(plan.category));
        targets.app.refreshAssistantHome();
        Logger::log(QStringLiteral("[Mippo][Action] Created tag: name=") + tag.name);
        co_return done(QStringLiteral("标签「") + plan.text + QStringLiteral("」已经准备好了。"));
    }
    if (type == QLatin1String("set_book_tags")) {
        const std::vector<Tag> tags = tagsNamed(store, plan.names);
        // The plan is const, so the store is handed a working copy; the log and the reply read the
        // plan's book.
        Book target = *plan.book;
        store.updateBookTags(target, tags);
        targets.app.refreshAssistantHome();
        Logger::log(QStringLiteral("[Mippo][Action] Set book tags: bookId=") +
                    QString::number(plan.book->id) + QStringLiteral(" tags=[") +
                    plan.names.join(QStringLiteral(", ")) + QStringLiteral("]"));
        co_return done(QStringLiteral("已为《") + plan.book->title + QStringLiteral("》设置标签：") +
                       joinedNames(tags, QStringLiteral("、")) + QStringLiteral("。"));
    }
    if (type == QLatin1String("set_note_tags")) {
        const std::vector<Tag> tags = tagsNamed(store, plan.names);
        Note target = *plan.note;
        store.updateNoteTags(target, tags);
        targets.app.refreshAssistantHome();
        Logger::log(QStringLiteral("[Mippo][Action] Set note tags: noteId=") +
                    QString::number(plan.note->id) + QStringLiteral(" tags=[") +
                    plan.names.join(QStringLiteral(", ")) + QStringLiteral("]"));
        co_return done(QStringLiteral("已为笔记设置标签：") + joinedNames(tags, QStringLiteral("、")) +
                       QStringLiteral("。"));
    }
    if (type == QLatin1String("draft_note")) {
        if (!host.isOpen()) {
            co_return failed(kClosed);
        }
        const std::optional<Book> book = plan.book;
        const QString comment = plan.text;
        co_await host.openNoteDraft(book, comment);
        Logger::log(QStringLiteral("[Mippo][Action] Opened note draft: book=") +
                    (book ? book->title : QStringLiteral("free")));
        co_return done(book ? QStringLiteral("我已经帮你打开《") + book->title +
                                  QStringLiteral("》的笔记草稿。")
                            : QStringLiteral("我已经帮你打开自由笔记草稿。"));
    }
    if (type == QLatin1String("open_feedback") || type == QLatin1String("draft_feedback")) {
        if (!host.isOpen()) {
            co_return failed(kClosed);
        }
        const bool draft = type == QLatin1String("draft_feedback");
        const FeedbackScreenRequest request = plan.feedback;
        co_await host.openFeedback(request);
        Logger::log(draft ? QStringLiteral("[Mippo][Action] Opened feedback draft")
                          : QStringLiteral("[Mippo][Action] Opened feedback page"));
        co_return done(draft ? QStringLiteral("我已经帮你打开反馈页，并把内容预填好了。")
                             : QStringLiteral("我已经帮你打开意见反馈页。"));
    }
    if (type == QLatin1String("switch_reader_mode")) {
        // The mode is "paginated" or "scrolled" here, since prepare fails on anything else. The
        // reply below relies on that when it treats whatever is not "paginated" as scrolling.
        targets.preferences.setString(QString::fromLatin1(ReaderEnginePrefs::kReaderModeKey), plan.text);
        Logger::log(QStringLiteral("[Mippo][Action] Switched reader mode: mode=") + plan.text);
        co_return done(plan.text == QLatin1String("paginated")
                           ? QStringLiteral("我已经把 EPUB 阅读模式切换为左右翻页。")
                           : QStringLiteral("我已经把 EPUB 阅读模式切换为连续滚动。"));
    }
    if (type == QLatin1String("open_auto_scan_settings")) {
        if (!host.isOpen()) {
            co_return failed(kClosed);
        }
        co_await host.openAutoScanSettings();
        Logger::log(QStringLiteral("[Mippo][Action] Opened auto scan settings"));
        co_return done(QStringLiteral("我已经帮你打开自动扫描导入设置。"));
    }
    if (type == QLatin1String("search_books") || type == QLatin1String("search_notes")) {
        const bool books = type == QLatin1String("search_books");
        // The tab is shown first and its search gets the query afterwards, even an empty one.
        targets.app.showTab(books ? 1 : 2);
        if (books) {
            targets.app.searchBooks(plan.text);
        } else {
            targets.app.searchNotes(plan.text);
        }
        Logger::log((books ? QStringLiteral("[Mippo][Action] Search books: query=")
                           : QStringLiteral("[Mippo][Action] Search notes: query=")) +
                    plan.text);
        // An empty query changes the wording alone, because there is no text to quote.
        if (plan.text.isEmpty()) {
            co_return done(books ? QStringLiteral("我已经帮你打开书架搜索。")
                                 : QStringLiteral("我已经帮你打开笔记搜索。"));
        }
        co_return done(
            (books ? QStringLiteral("我已经在书架里帮你搜索“") : QStringLiteral("我已经在笔记里帮你搜索“")) +
            plan.text + QStringLiteral("”。"));
    }
    // switch_app_theme: the last type on the whitelist.
    targets.app.setThemeStyle(plan.text);
    Logger::log(QStringLiteral("[Mippo][Action] Switched app theme: mode=") + plan.text);
    co_return done(QStringLiteral("我已经把应用主题切换了。"));
}

const QString kNotWhitelisted = QStringLiteral("这个动作当前不在小渡的白名单里。");

} // namespace

std::optional<QString> AssistantActionExecutor::refusalOf(const AssistantProposedOperation &operation,
                                                          DataRepository &store) {
    if (!isWhitelisted(operation.type)) {
        return kNotWhitelisted;
    }
    // Empty Home content is enough here: it affects what a feedback draft is filled with, not
    // whether prepare sets a failure.
    const Plan plan = prepare(operation, store, AssistantHomePayload{});
    return plan.failure.isEmpty() ? std::nullopt : std::optional(plan.failure);
}

AssistantProposedOperation AssistantActionExecutor::operationForToolCall(const LlmToolCall &call) {
    AssistantProposedOperation operation;
    operation.type = call.name;
    operation.label = call.name;
    // The level decides nothing in executeOperation, which just logs it. The need for confirmation
    // comes from the operation's flag and from the catalogue rule for the type.
    operation.riskLevel = QStringLiteral("safe");
    operation.payload = call.arguments;
    return operation;
}

QCoro::Task<AssistantActionExecutionResult>
AssistantActionExecutor::executeOperation(AssistantOperationHost &host, AssistantProposedOperation operation,
                                          AssistantActionTargets targets, AssistantHomeState state) {
    const QString type = operation.type;
    // Comes before the dialog, so the user is not asked to confirm something that would be turned
    // down anyway.
    if (!isWhitelisted(type)) {
        Logger::log(QStringLiteral("[Mippo][Action][Warning] Unsupported operation rejected: type=") + type);
        co_return failed(kNotWhitelisted);
    }
    const std::optional<AssistantActionRule> rule = AssistantActionCatalog::ruleFor(type);
    // Either side can demand the dialog and neither can waive it: create_tag is asked about even
    // when the operation's own flag is false, because its rule requires it.
    const bool needsConfirmation = operation.requiresConfirmation || (rule && rule->requiresConfirmation);
    // The dialog text is the first that isn't empty: the operation's own message, its preview
    // text, the rule's message, and finally the general question below. A create_tag with neither
    // of the first two shows 将创建一个新的标签。
    QString message = operation.confirmationMessage;
    if (message.isEmpty()) {
        message = operation.previewText;
    }
    if (message.isEmpty() && rule) {
        message = rule->confirmationMessage;
    }
    Logger::log(QStringLiteral("[Mippo][Action] Execute request: type=") + type + QStringLiteral(", risk=") +
                operation.riskLevel + QStringLiteral(", requiresConfirmation=") +
                (needsConfirmation ? QStringLiteral("true") : QStringLiteral("false")));
    if (!host.isOpen()) {
        co_return failed(kClosed);
    }
    if (needsConfirmation) {
        const QString title = operation.label;
        const QString text = message.isEmpty() ? QStringLiteral("确认执行这个操作吗？") : message;
        const bool approved = co_await host.confirm(title, text);
        // The screen can close while the dialog is awaited, and an answer must not start anything
        // on a closed one. Testing this before the answer means the result names the closed page
        // even if the user said no.
        if (!host.isOpen()) {
            co_return failed(kClosed);
        }
        if (!approved) {
            Logger::log(QStringLiteral("[Mippo][Action] User cancelled operation: type=") + type);
            co_return failed(QStringLiteral("这次先不执行，我会保留这个操作建议。"));
        }
    }
    // Made after the dialog and not before it, so the book or note is looked up as it is now: one
    // deleted while the user was deciding gives a failure instead of a stale copy.
    const Plan plan = prepare(operation, targets.store, state.payload);
    // run holds references to operation and plan. Both live in this coroutine's frame, which lasts
    // until run has finished because it is awaited here.
    const AssistantActionExecutionResult result = co_await run(host, operation, targets, plan);
    co_return result;
}

} // namespace pagora
