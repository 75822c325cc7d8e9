// Runs in the window's page before its own scripts: sends the page's console errors and
// warnings, uncaught exceptions and unhandled rejections to the host, which logs them.
(() => {
    const handler = window.webkit?.messageHandlers?.taviroConsole;
    if (!handler) return;
    const limit = 4096;

    const text = (value) => {
        if (typeof value === 'string') return value;
        if (value instanceof Error) return String(value);
        try {
            return JSON.stringify(value) ?? String(value);
        } catch {
            return String(value);
        }
    };

    // The script and line of a stack frame, written "name@url:line:column" by the engine.
    const place = (frame) => {
        const found = /^(?:[^@]*@)?(.+):(\d+):\d+$/.exec(frame ?? '');
        return found ? [found[1], Number(found[2])] : ['', 0];
    };

    const send = (kind, message, [source, line]) => {
        try {
            handler.postMessage({ kind, message: message.slice(0, limit), source, line });
        } catch {
            // A message the host cannot take is not the page's problem.
        }
    };

    for (const [method, kind] of [['error', 'console.error'], ['warn', 'console.warn']]) {
        const original = console[method];
        console[method] = function (...args) {
            // The first frame is this function, the next one its caller's.
            send(kind, args.map(text).join(' '), place(new Error().stack?.split('\n')[1]));
            return original.apply(this, args);
        };
    }

    window.addEventListener('error', (event) => {
        send('uncaught', event.message || text(event.error), [event.filename, event.lineno]);
    });
    window.addEventListener('unhandledrejection', (event) => {
        const reason = event.reason;
        const stack = reason instanceof Error ? reason.stack?.split('\n')[0] : undefined;
        send('unhandledrejection', text(reason), place(stack));
    });
})();
