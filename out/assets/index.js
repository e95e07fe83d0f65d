// Shows whether the native bridge answers a command call.
const status = document.getElementById("bridge");

async function checkBridge() {
  const bridge = window.brindlex;
  if (!bridge || typeof bridge.invoke !== "function") {
    status.textContent = "not available";
    status.className = "failed";
    return;
  }
  try {
    await bridge.invoke("fs_get_wsl_info");
    status.textContent = "answers";
    status.className = "ok";
  } catch (error) {
    status.textContent = `answered with an error: ${error}`;
    status.className = "failed";
  }
}

checkBridge();
