// Note: a text opened and saved in the window's own dialogs (dialogManager, fileManager readFile
// and writeFile), copied and pasted through the desktop's clipboard (clipboardManager); the
// window's title names the note's file (windowManager).
import { call, inWindow } from '../taviro.js';
import { errorView, h, show } from '../ui.js';

export const title = 'Note';

function baseName(path) {
    return path.slice(path.lastIndexOf('/') + 1);
}

const noteFilters = [
    { name: 'Text', patterns: ['*.txt', '*.md'] },
    { name: 'All files', patterns: ['*'] },
];

// The note's text field, which takes the keyboard when the panel is shown.
let noteText;

function noteCard() {
    let path = '';
    // The text as last opened or saved: anything else would be lost by opening another file.
    let kept = '';
    const text = h('textarea', { name: 'note', rows: 12, spellcheck: 'true',
        'aria-label': 'Note', placeholder: 'Write a note…' });
    const status = h('p', { class: 'status', role: 'status' }, inWindow
        ? 'A new note.'
        : 'Opening and saving use the dialogs of the taviro window.');
    const problem = h('div', { class: 'note-problem' });

    async function attempt(work) {
        show(problem);
        try {
            await work();
        } catch (error) {
            show(problem, errorView(error));
        }
    }

    function named(next) {
        path = next;
        call('windowManager', 'setTitle', { title: `${baseName(path)} · taviro` })
            .catch((error) => show(problem, errorView(error)));
    }

    const openNote = () => attempt(async () => {
        if (text.value !== kept) {
            const asked = await call('dialogManager', 'message', { kind: 'question',
                title: 'Unsaved note', text: 'The note has changes that are not saved. Open another file and lose them?' });
            if (asked.button !== 'yes') return;
        }
        const chosen = await call('dialogManager', 'openFile',
            { title: 'Open a note', filters: noteFilters });
        if (chosen.cancelled) return;
        text.value = await call('fileManager', 'readFile', { path: chosen.paths[0], encoding: 'utf8' });
        kept = text.value;
        named(chosen.paths[0]);
        status.textContent = `Opened ${path}.`;
    });

    const saveNote = () => attempt(async () => {
        const chosen = await call('dialogManager', 'saveFile', {
            title: 'Save the note', name: path ? baseName(path) : 'note.txt', filters: noteFilters,
        });
        if (chosen.cancelled) return;
        const data = text.value;
        await call('fileManager', 'writeFile', { path: chosen.path, data, encoding: 'utf8' });
        kept = data;
        named(chosen.path);
        status.textContent = `Saved ${path}.`;
    });

    const copy = () => attempt(async () => {
        await call('clipboardManager', 'writeText', { text: text.value });
        status.textContent = 'Copied to the clipboard.';
    });

    const paste = () => attempt(async () => {
        const pasted = await call('clipboardManager', 'readText');
        if (pasted === null) {
            status.textContent = 'The clipboard holds no text.';
            return;
        }
        text.setRangeText(pasted, text.selectionStart, text.selectionEnd, 'end');
        status.textContent = 'Pasted from the clipboard.';
    });

    noteText = text;
    const button = (label, onclick) =>
        h('button', { type: 'button', class: 'secondary', disabled: !inWindow, onclick }, label);
    return h('div', { class: 'card' },
        text,
        h('div', { class: 'toolbar' }, button('Open…', openNote), button('Save…', saveNote),
            button('Copy', copy), button('Paste', paste)),
        status, problem);
}

export function mount(section) {
    section.append(
        h('header', { class: 'panel-head' },
            h('h2', {}, 'Note'),
            h('p', { class: 'lead' }, 'A text file, opened and saved with the desktop\'s dialogs.')),
        noteCard());
}

export function shown() {
    noteText?.focus();
}
