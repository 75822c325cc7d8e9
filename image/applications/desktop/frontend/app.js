// The shell: panels, theme, about dialog, and in the host's window the native menu bar.
import { call, inWindow, onEvent } from './taviro.js';
import { errorView, h } from './ui.js';
import * as database from './panels/database.js';
import * as events from './panels/events.js';
import * as files from './panels/files.js';
import * as fonts from './panels/fonts.js';
import * as note from './panels/note.js';
import * as printers from './panels/printers.js';

const panels = { files, database, fonts, printers, events, note };
// The View menu lists the host's panels first; the note comes after the theme.
const hostPanels = ['files', 'database', 'fonts', 'printers', 'events'];
const root = document.documentElement;
const tabs = [...document.querySelectorAll('.tabs a')];
const themeButton = document.getElementById('theme');
const aboutDialog = document.getElementById('about-dialog');
const mounted = new Set();
let current = '';
let menusBuilt = false;
let menuQueue = Promise.resolve();

// A refusal that belongs to no panel, shown for a while at the bottom of the page.
function report(error) {
    const note = h('div', { class: 'toast' }, errorView(error));
    document.body.append(note);
    setTimeout(() => note.remove(), 8000);
}

function mount(id) {
    if (mounted.has(id)) return;
    mounted.add(id);
    panels[id].mount(document.getElementById(id));
}

// The menu requests run in order, so the last state of the page is the one the menu shows.
function menuRequest(body) {
    menuQueue = menuQueue.then(() => call('appService', 'updateMenu', body)).catch(report);
}

function panelOption(id, accelerator) {
    return { type: 'action', id: `view.${id}`, text: panels[id].title, selected: id === current,
        accelerator };
}

// Shortcuts in GTK's syntax: the window sends the item's action when the keys are pressed.
function viewOptions() {
    return [
        ...hostPanels.map((id, index) => panelOption(id, `<Control>${index + 1}`)),
        { type: 'separator' },
        { type: 'action', id: 'view.dark', text: 'Dark theme', selected: isDark(),
            accelerator: '<Control><Shift>d' },
        { type: 'separator' },
        panelOption('note', '<Control>6'),
        { type: 'menu', id: 'window', text: 'Window' },
    ];
}

// The window's own states, asked of the desktop through windowManager.
const windowOptions = [
    { type: 'action', id: 'window.minimize', text: 'Minimize', accelerator: '<Control>m' },
    { type: 'action', id: 'window.maximize', text: 'Maximize' },
    { type: 'action', id: 'window.fullscreen', text: 'Full screen', accelerator: 'F11' },
    { type: 'action', id: 'window.restore', text: 'Restore' },
];

// Refilling View replaces its Window submenu, which is filled again.
function updateViewMenu() {
    if (!menusBuilt) return;
    menuRequest({ menu: 'view', options: viewOptions() });
    menuRequest({ menu: 'window', options: windowOptions });
}

function showPanel(id) {
    const next = id in panels ? id : 'files';
    mount(next);
    for (const key of Object.keys(panels)) document.getElementById(key).hidden = key !== next;
    for (const tab of tabs) {
        if (tab.dataset.panel === next) tab.setAttribute('aria-current', 'page');
        else tab.removeAttribute('aria-current');
    }
    document.title = `${panels[next].title} · taviro`;
    if (location.hash !== `#${next}`) history.replaceState(null, '', `#${next}`);
    panels[next].shown?.();
    current = next;
    updateViewMenu();
}

// The theme follows the system until the user picks one, which is remembered.
const systemDark = matchMedia('(prefers-color-scheme: dark)');
let chosenTheme = localStorage.getItem('taviro.theme');

function isDark() {
    return chosenTheme ? chosenTheme === 'dark' : systemDark.matches;
}

function applyTheme() {
    if (chosenTheme) root.dataset.theme = chosenTheme;
    else delete root.dataset.theme;
    themeButton.setAttribute('aria-pressed', String(isDark()));
    updateViewMenu();
}

function toggleTheme() {
    chosenTheme = isDark() ? 'light' : 'dark';
    localStorage.setItem('taviro.theme', chosenTheme);
    applyTheme();
}

async function openAbout() {
    document.getElementById('about-where').textContent = inWindow
        ? 'Running in the taviro window.'
        : 'Running in a browser, served by a headless taviro.';
    if (!aboutDialog.open) aboutDialog.showModal();
    const version = document.getElementById('about-version');
    try {
        const reply = await fetch('/version');
        version.textContent = `Host version ${await reply.text()}`;
    } catch (error) {
        version.textContent = `The host does not answer: ${error.message}`;
    }
}

// The state the page last asked the window for; none until it asks.
let requestedState = '';

// A fullscreen window fills the screen. Until the page asks for a state, that is all it knows (the
// catalogue may open the window full screen); afterwards, the window may have left full screen
// through the desktop, but not entered it.
function isFullscreen() {
    const fills = outerWidth >= screen.width && outerHeight >= screen.height;
    return fills && (requestedState === '' || requestedState === 'fullscreen');
}

function setWindowState(request) {
    requestedState = request;
    call('windowManager', request).catch(report);
}

function onAction(id) {
    if (id === 'file.quit') call('appService', 'exit').catch(report);
    else if (id === 'view.dark') toggleTheme();
    else if (id.startsWith('view.')) showPanel(id.slice('view.'.length));
    else if (id === 'help.about') openAbout();
    // Full screen (F11) toggles.
    else if (id === 'window.fullscreen') setWindowState(isFullscreen() ? 'restore' : 'fullscreen');
    else if (id.startsWith('window.')) setWindowState(id.slice('window.'.length));
}

// Escape leaves full screen, unless it closes a dialog of the page.
function onKey(event) {
    if (event.key === 'Escape' && !event.defaultPrevented && isFullscreen()
        && !document.querySelector('dialog[open]')) {
        setWindowState('restore');
    }
}

function buildMenus() {
    menuQueue = call('appService', 'setMenuBar', {
        menuBar: [{ id: 'file', text: 'File' }, { id: 'view', text: 'View' }, { id: 'help', text: 'Help' }],
    }).catch(report);
    menusBuilt = true;
    menuRequest({ menu: 'file', options: [
        { type: 'action', id: 'file.quit', text: 'Quit', accelerator: '<Control>q' }] });
    updateViewMenu();
    menuRequest({ menu: 'help', options: [
        { type: 'action', id: 'help.about', text: 'About taviro', accelerator: 'F1' }] });
}

themeButton.addEventListener('click', toggleTheme);
document.getElementById('about').addEventListener('click', openAbout);
systemDark.addEventListener('change', applyTheme);
window.addEventListener('hashchange', () => showPanel(location.hash.slice(1)));

// Events are collected from the start, whichever panel is shown.
mount('events');
applyTheme();
showPanel(location.hash.slice(1));
if (inWindow) {
    buildMenus();
    onEvent((event) => {
        if (event.type === 'action') onAction(String(event.data?.id ?? ''));
    });
    document.addEventListener('keydown', onKey);
} else {
    document.getElementById('menu-note').hidden = false;
}
