// Votes on polls. A vote is encrypted with the poll's secret (the creation message's
// `messageContextInfo.messageSecret`), so it can be read only for polls whose creation the bridge has:
// those it sent (kept in the session store) and those it received recently.
import {
  decryptPollVote,
  getAggregateVotesInPollMessage,
  getKeyAuthor,
  jidNormalizedUser,
} from '@whiskeysockets/baileys';

/**
 * The `poll_vote` field for a received vote (`content.pollUpdateMessage`): `{poll_id, selected}` with the
 * chosen option names, or `selected: null` when the vote cannot be read. `findPoll(id)` returns the
 * creation message `{key, message}` (its key as this account sees it: `fromMe` for our own polls) or
 * undefined.
 */
export function readPollVote(msg, content, { findPoll, ownJid, log }) {
  const update = content.pollUpdateMessage;
  const pollKey = update.pollCreationMessageKey;
  const pollId = pollKey?.id ?? '';
  const poll = pollId ? findPoll(pollId) : undefined;
  const secret = poll?.message?.messageContextInfo?.messageSecret;
  if (!poll || !secret?.length || !update.vote?.encPayload) return { poll_id: pollId, selected: null };
  const me = ownJid ? jidNormalizedUser(ownJid) : 'me';
  try {
    const vote = decryptPollVote(update.vote, {
      pollEncKey: secret,
      pollCreatorJid: getKeyAuthor(poll.key, me),
      pollMsgId: pollId,
      voterJid: getKeyAuthor(msg.key, me),
    });
    const chosen = getAggregateVotesInPollMessage(
      { message: poll.message, pollUpdates: [{ pollUpdateMessageKey: msg.key, vote }] },
      me,
    );
    return { poll_id: pollId, selected: chosen.filter((o) => o.voters.length > 0).map((o) => o.name) };
  } catch (err) {
    log?.info({ err: err.message, poll: pollId }, 'a poll vote could not be decrypted');
    return { poll_id: pollId, selected: null };
  }
}
