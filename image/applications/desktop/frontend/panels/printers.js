// Printers: what printManager enum answers, and a test page printed with printJobManager.
import { call } from '../taviro.js';
import { errorView, h, show } from '../ui.js';

export const title = 'Printers';

const stateTones = { idle: 'ok', printing: 'pending', stopped: 'bad' };

// The application's icon as base64 PNG, as drawImage takes it.
async function iconData() {
    const reply = await fetch('icon.png');
    if (!reply.ok) throw { code: `HTTP_${reply.status}`, description: 'icon.png cannot be read' };
    const bytes = new Uint8Array(await reply.arrayBuffer());
    let text = '';
    for (const byte of bytes) text += String.fromCharCode(byte);
    return btoa(text);
}

// One page on the printer's default paper: a title, the icon and a few lines. Positions and
// sizes are tenths of a millimetre from the top left corner of the page.
async function printTestPage(printer) {
    const { paperName } = await call('printManager', 'devmode', { printerName: printer.name });
    const { jobId } = await call('printJobManager', 'create',
        { printerName: printer.name, paperName, jobName: 'taviro test page' });
    try {
        const job = (request, body = {}) => call('printJobManager', request, { jobId, ...body });
        await job('startPage');
        await job('drawImage', { data: await iconData(), position: { x: 200, y: 200 },
            size: { width: 250, height: 250 } });
        await job('drawText', { text: 'taviro test page', fontName: 'Sans', pointSize: 24,
            renderOptions: 1, color: 0x1f2a44, position: { x: 520, y: 250 } });
        const lines = [
            `Printer: ${printer.name}${printer.description ? ` (${printer.description})` : ''}`,
            `Paper: ${paperName}`,
            `Printed: ${new Date().toLocaleString()}`,
        ];
        await job('drawText', { text: lines.join('\n'), fontName: 'Sans', pointSize: 11,
            color: 0x333333, position: { x: 200, y: 560 } });
        await job('drawText', { text: 'The icon above is 25 mm wide.', fontName: 'Serif',
            pointSize: 10, renderOptions: 2, color: 0x555555, position: { x: 200, y: 760 } });
        await job('endPage');
        const { cupsJobId } = await job('close');
        return cupsJobId;
    } catch (error) {
        await call('printJobManager', 'abort', { jobId }).catch(() => {});
        throw error;
    }
}

function printerItem(printer) {
    const outcome = h('div', { class: 'printer-outcome', role: 'status' });
    const button = h('button', { type: 'button', class: 'secondary' }, 'Print a test page');
    button.addEventListener('click', async () => {
        button.disabled = true;
        show(outcome, h('p', { class: 'status' }, 'Printing…'));
        try {
            const cupsJobId = await printTestPage(printer);
            show(outcome, h('p', { class: 'status' }, `Sent as job ${cupsJobId}.`));
        } catch (error) {
            show(outcome, errorView(error));
        } finally {
            button.disabled = false;
        }
    });
    return h('li', { class: 'printer', 'data-name': printer.name },
        h('div', { class: 'printer-head' },
            h('span', { class: 'printer-name' }, printer.name),
            h('span', { class: 'printer-meta' },
                printer.isDefault ? h('span', { class: 'tag accent' }, 'default') : null,
                h('span', { class: 'badge', 'data-tone': stateTones[printer.state] ?? 'pending' },
                    printer.state || 'unknown'))),
        h('p', { class: 'status' }, [printer.description, printer.makeAndModel, printer.location]
            .filter(Boolean).join(' · ')),
        printer.stateMessage ? h('p', { class: 'hint' }, printer.stateMessage) : null,
        h('div', { class: 'toolbar' }, button),
        outcome);
}

export function mount(section) {
    const body = h('div', { class: 'card' }, h('p', { class: 'status' }, 'Asking the host…'));
    section.append(
        h('header', { class: 'panel-head' },
            h('h2', {}, 'Printers'),
            h('p', { class: 'lead' }, 'The printers the host can print to (CUPS).')),
        body);

    call('printManager', 'enum').then((printers) => {
        if (printers.length === 0) {
            show(body,
                h('p', { class: 'empty-title' }, 'No printers.'),
                h('p', { class: 'status' }, 'The printing system (CUPS) has no printer, or no '
                    + 'scheduler is running, so there is nothing to print to.'));
            return;
        }
        show(body, h('ul', { class: 'printers' }, printers.map(printerItem)));
    }, (error) => show(body, errorView(error)));
}
