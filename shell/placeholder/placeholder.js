// Stand-in pages until the real page build lands: each shows its window, names itself, and keeps the
// events it receives, so the shell can be driven end to end.
const page = document.body.dataset.page;
const events = [];

async function invoke(command, args = {}) {
  const reply = await fetch("/__invoke/" + encodeURIComponent(command), {
    method: "POST",
    body: JSON.stringify(args),
  });
  const text = await reply.text();
  if (reply.status !== 200) throw new Error(text);
  return text === "" ? null : JSON.parse(text);
}

async function emit(name, payload = null) {
  await fetch("/__emit/" + encodeURIComponent(name), { method: "POST", body: JSON.stringify(payload) });
}

function render() {
  const root = document.getElementById("root");
  root.textContent = "";
  const title = document.createElement("h1");
  title.id = "page";
  title.textContent = page;
  const label = document.createElement("p");
  label.id = "label";
  label.textContent = window.__QX_LABEL ?? "";
  const received = document.createElement("pre");
  received.id = "events";
  received.textContent = events.map(([name, payload]) => name + " " + JSON.stringify(payload)).join("\n");
  root.append(title, label, received);
  if (typeof window.__CONNECTION === "string") {
    const connection = document.createElement("p");
    connection.id = "connection";
    connection.textContent = JSON.parse(window.__CONNECTION).name;
    root.append(connection);
  }
}

window.__QX_EVENT__ = (name, payload) => {
  events.push([name, payload]);
  render();
};
window.qx = { invoke, emit, events, page };
render();
invoke("shell:window_show");
